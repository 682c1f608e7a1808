/*
 * Checks how user presets are saved, listed and deleted as one JSON file each, against real files
 * in temporary folders. A save trims the name, keeps a valid user id or builds one from the name's
 * slug and a millisecond time, then writes a ".saving" file and renames it over the final one.
 * Listing reads the folder back, drops what it can't use and sorts by family and name. The tests
 * pass fixed times so that ids and file names can be compared exactly.
 */
#include "tone/user_presets.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/file_bytes.hpp"
#include "support/temp_folder.hpp"
#include "tone/factory_presets.hpp"
#include "tone/preset_json.hpp"

namespace vantrel::tone {
namespace {

namespace fs = std::filesystem;

// The single cabinet block gives tests a valid block to save or to spoil. An empty id makes the
// save build one.
Preset user_preset(std::string id, std::string name, std::string family) {
  Preset p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.family = std::move(family);
  p.user = true;
  BlockSpec cabinet;
  cabinet.type = "cabinet";
  p.blocks.push_back(cabinet);
  return p;
}

TEST(UserPresets, SavingAFactoryPresetMakesAUserPreset) {
  testing::TempFolder tmp;
  const fs::path folder = tmp / "data" / "presets";
  // A copy, so the edits below don't reach the factory list. Its id is no user id, so the save
  // gives it a new one.
  Preset crunch = factory_presets().presets[8];
  crunch.name = "  My crunch  ";
  crunch.base = "rock-crunch";
  // Neither "data" nor "presets" exists yet: the save makes both. The last argument becomes the
  // number that ends the id.
  auto saved = save_user_preset(folder, crunch, 1766300000123);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->id, "user-my-crunch-1766300000123");
  EXPECT_EQ(saved->name, "My crunch");
  EXPECT_TRUE(saved->user);
  EXPECT_EQ(saved->base, "rock-crunch");
  EXPECT_EQ(saved->blocks, crunch.blocks);
  // The file must match the returned preset, with its trimmed name and new id, not the one passed
  // in.
  EXPECT_EQ(testing::file_text(folder / "user-my-crunch-1766300000123.json"),
            preset_to_indented_json(*saved));
  auto listed = list_user_presets(folder);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], *saved);

  // Saving it again under its user id replaces the file and keeps the id.
  saved->name = "Crunchier";
  // The time 5 would show up as "-5" at the end if a new id were built.
  auto again = save_user_preset(folder, *saved, 5);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->id, saved->id);
  listed = list_user_presets(folder);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Crunchier");
  // Counts every entry, so a leftover ".saving" file would show here though the listing may pass
  // over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // The real clock gives an id of the same form.
  auto clocked = save_user_preset(folder, user_preset("", "x", "rock"));
  ASSERT_TRUE(clocked) << clocked.error();
  // Only the first digit of the time is fixed: counts from 1000000000000 to 1999999999999
  // milliseconds start with 1.
  EXPECT_TRUE(clocked->id.starts_with("user-x-1")) << clocked->id;
}

TEST(UserPresets, Slugs) {
  struct Case {
    std::string_view name, slug;
  };
  // Each character that is neither a letter nor a number becomes its own "-", and runs aren't
  // merged: the space, slash and space of "Rock / Blues!" give three. Dashes at either end are
  // then cut, so "!!!" leaves nothing. Lower case covers more than ASCII, and ½ counts as a
  // number.
  const Case cases[] = {
      {"My crunch", "my-crunch"},
      {"Rock / Blues!", "rock---blues"},
      {"!!!", ""},
      {"--a--", "a"},
      {"Über ½ Ω", "über-½-ω"},
      {"ΟΔΟΣ", "οδος"},
      {"a_b.c", "a-b-c"},
      {"Take 12", "take-12"},
  };
  for (const auto& c : cases) EXPECT_EQ(make_preset_slug(c.name), c.slug) << c.name;
  testing::TempFolder tmp;
  // An empty slug is allowed: both dashes stay, and the time alone tells such ids apart.
  auto saved = save_user_preset(tmp.path(), user_preset("", "?!", "rock"), 42);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->id, "user--42");
}

TEST(UserPresets, LongNamesGiveIdsThatFitAFileName) {
  struct Case {
    std::string name;
    std::uint64_t millis;
    std::string id;
  };
  // An id may take 243 bytes, so that "{id}.json.saving" stays within 255.
  const std::string zhe = "\xd0\xb6";  // two bytes
  std::string zhes;
  for (int i = 0; i < 200; ++i) zhes += zhe;
  std::string zhes_kept;
  // A 12-digit time leaves 243 - 5 - 1 - 12 = 225 bytes for the slug. That is 112 two-byte letters
  // and one byte over, which can't hold half a letter.
  for (int i = 0; i < 112; ++i) zhes_kept += zhe;
  // "user-", the dash and 13 digits take 19 bytes, leaving 224 for the slug; with the one-digit
  // time 7 they take 7, leaving 236.
  const Case cases[] = {
      {std::string(224, 'a'), 1766300000123, "user-" + std::string(224, 'a') + "-1766300000123"},
      {std::string(300, 'a'), 1766300000123, "user-" + std::string(224, 'a') + "-1766300000123"},
      {std::string(300, 'a'), 7, "user-" + std::string(236, 'a') + "-7"},
      // The cut falls inside a two-byte letter: the whole letter goes.
      {zhes, 123456789012, "user-" + zhes_kept + "-123456789012"},
      // The cut leaves a "-" at the end of the slug: it goes too.
      {std::string(223, 'a') + " b" + std::string(50, 'c'), 1766300000123,
       "user-" + std::string(223, 'a') + "-1766300000123"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, as the first two give the same id and the listing must hold
    // just one preset.
    testing::TempFolder tmp;
    auto saved = save_user_preset(tmp.path(), user_preset("", c.name, "rock"), c.millis);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->id, c.id);
    EXPECT_TRUE(is_user_preset_id(saved->id)) << saved->id;
    ASSERT_EQ(list_user_presets(tmp.path()).size(), 1u) << saved->id;
  }
}

TEST(UserPresets, OnlySafeUserIdsAreKept) {
  struct Case {
    std::string id;
    bool user;
  };
  // The prefix is case-sensitive and may stand alone. With its 5 bytes, 238 more reach the limit
  // of 243 and 239 pass it. The length 8 is given for the id with a zero byte, since the string
  // would otherwise end at "user-a".
  const Case cases[] = {
      {"user-a-1", true},
      {"user-", true},
      {"user-ñ-2", true},
      {"user-" + std::string(238, 'a'), true},
      {"user-" + std::string(239, 'a'), false},
      {"rock-crunch", false},
      {"user", false},
      {"User-a", false},
      {"user-a.b", false},
      {"user-../../x", false},
      {"user-a/b", false},
      {"user-a\\b", false},
      {"user-a:b", false},
      {"user-a*b", false},
      {"user-a\tb", false},
      {std::string("user-a\0b", 8), false},
      {"user-a\xc2\x85", false},  // U+0085, a control character
      {"user-a\xff", false},      // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_user_preset_id(c.id), c.user) << c.id;
    testing::TempFolder tmp;
    auto saved = save_user_preset(tmp / "presets", user_preset(c.id, "Name", "rock"), 7);
    ASSERT_TRUE(saved) << saved.error();
    // A refused id is no error when saving: it is dropped and a new one is built from "Name" and
    // 7.
    EXPECT_EQ(saved->id, c.user ? c.id : "user-name-7");
    // Nothing is written anywhere but the one file in the folder.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(tmp.path()), fs::recursive_directory_iterator()),
              2);
    EXPECT_TRUE(fs::exists(tmp / "presets" / (saved->id + ".json")));
    if (!c.user) {
      // The id is checked before any path is built from it, so "user-../../x" gets this refusal
      // and not a file error.
      EXPECT_EQ(delete_user_preset(tmp / "presets", c.id).error(), "Only your own presets can be deleted.");
    }
  }
}

TEST(UserPresets, SaveRefusals) {
  testing::TempFolder tmp;
  const fs::path folder = tmp / "presets";
  Preset bad = user_preset("", "Name", "rock");
  bad.blocks[0].type = "wah";
  EXPECT_EQ(save_user_preset(folder, bad).error(), "block 0: no block called \"wah\"");
  // The name is blank once trimmed, and U+3000, the ideographic space, counts as white space too.
  EXPECT_EQ(save_user_preset(folder, user_preset("", " \t\u3000", "rock")).error(),
            "Give the preset a name.");
  // Both refusals come before the folder is made, so a bad preset leaves no trace on disk.
  EXPECT_FALSE(fs::exists(folder));

  // A regular file can't hold a folder, so making "presets" under it fails. The system's reason
  // varies, so only the start of the message is compared.
  testing::write_file(tmp / "file", "x");
  auto unmade = save_user_preset(tmp / "file" / "presets", user_preset("", "Name", "rock"));
  ASSERT_FALSE(unmade);
  EXPECT_TRUE(unmade.error().starts_with("Couldn't make " + (tmp / "file" / "presets").string() + ": "))
      << unmade.error();
}

TEST(UserPresets, AFailedSaveLeavesTheOldFile) {
  testing::TempFolder tmp;
  auto saved = save_user_preset(tmp.path(), user_preset("user-a-1", "Old", "rock"));
  ASSERT_TRUE(saved) << saved.error();
  const std::string old_text = testing::file_text(tmp / "user-a-1.json");
  // A folder that isn't empty where the temporary file must go.
  fs::create_directories(tmp / "user-a-1.json.saving" / "inside");
  auto failed = save_user_preset(tmp.path(), user_preset("user-a-1", "New", "rock"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Couldn't save the preset: ")) << failed.error();
  // The old file is untouched until the rename, so a failure before it loses nothing.
  EXPECT_EQ(testing::file_text(tmp / "user-a-1.json"), old_text);

  // A folder where the preset's file must go: the rename fails.
  fs::create_directories(tmp / "user-b-1.json" / "inside");
  failed = save_user_preset(tmp.path(), user_preset("user-b-1", "New", "rock"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Couldn't save the preset: ")) << failed.error();
}

TEST(UserPresets, Delete) {
  testing::TempFolder tmp;
  ASSERT_TRUE(save_user_preset(tmp.path(), user_preset("user-a-1", "A", "rock")));
  EXPECT_TRUE(delete_user_preset(tmp.path(), "user-a-1"));
  EXPECT_FALSE(fs::exists(tmp / "user-a-1.json"));
  // Deleting a missing preset is reported as an error, not taken as done.
  EXPECT_EQ(delete_user_preset(tmp.path(), "user-a-1").error(),
            "Couldn't delete the preset: No such file or directory");
  for (std::string_view id : {"rock-crunch", "user", "user-a.1", "user-../a"})
    EXPECT_EQ(delete_user_preset(tmp.path(), id).error(), "Only your own presets can be deleted.") << id;
}

TEST(UserPresets, ListingLeavesOutWhatIsBadAndSorts) {
  testing::TempFolder tmp;
  EXPECT_TRUE(list_user_presets(tmp / "none").empty());
  const fs::path& folder = tmp.path();
  for (const Preset& p : {user_preset("user-b", "Banana", "rock"), user_preset("user-m", "Zed", "metal"),
                          user_preset("user-a", "apple", "rock"), user_preset("user-c", "Cello", "acoustic")})
    testing::write_file(folder / (p.id + ".json"), preset_to_indented_json(p));
  // Read as written, whatever its name says.
  testing::write_file(folder / "renamed.json", preset_to_json(user_preset("user-other", "Banana", "rock")));
  // The family "aaa" sorts before the others here, so a file wrongly listed would also push the
  // expected ids out of place.
  const std::string good = preset_to_json(user_preset("user-x", "X", "aaa"));
  testing::write_file(folder / "a.txt", good);
  testing::write_file(folder / "b.JSON", good);
  testing::write_file(folder / ".json", good);
  // Two JSON values in a row are not one preset, though each is valid alone.
  testing::write_file(folder / "two.json", good + good);
  testing::write_file(folder / "latin1.json", R"({"id":"user-l","name":"caf)"
                                              "\xe9"
                                              R"(","family":"aaa","blocks":[]})");
  Preset bad_knob = user_preset("user-k", "K", "aaa");
  bad_knob.knobs["volume"] = Knob{5, {}};
  testing::write_file(folder / "knob.json", preset_to_json(bad_knob));
  // Spaces after the value are valid JSON, so only the size rules this file out.
  testing::write_file(folder / "big.json", good + std::string(max_user_preset_bytes, ' '));
  fs::create_directory(folder / "dir.json");
  ASSERT_EQ(::mkfifo((folder / "pipe.json").c_str(), 0600), 0);  // would block a plain read
  // A link is followed to a regular file, and to nothing else.
  testing::write_file(folder / "kept" / "linked", preset_to_json(user_preset("user-linked", "L", "pop")));
  fs::create_symlink(folder / "kept" / "linked", folder / "link.json");
  fs::create_symlink(folder / "pipe.json", folder / "link to pipe.json");
  fs::create_symlink(folder / "dir.json", folder / "link to folder.json");
  // This device never reaches an end, so reading it whole would not finish.
  fs::create_symlink("/dev/zero", folder / "link to device.json");
  fs::create_symlink(folder / "gone", folder / "dangling.json");

  std::vector<std::string> ids;
  for (const Preset& p : list_user_presets(folder)) ids.push_back(p.id);
  // acoustic before metal before pop before rock; apple before Banana; equal
  // keys keep the folder's order.
  ASSERT_EQ(ids.size(), 6u);
  EXPECT_EQ(ids[0], "user-c");
  EXPECT_EQ(ids[1], "user-m");
  EXPECT_EQ(ids[2], "user-linked");
  EXPECT_EQ(ids[3], "user-a");
  // The two Bananas tie, and a folder's order isn't specified, so either may come first.
  EXPECT_TRUE((ids[4] == "user-b" && ids[5] == "user-other") ||
              (ids[4] == "user-other" && ids[5] == "user-b"));
  // Comparing bytes would fail both checks, as "B" comes before "a" and "b" in ASCII.
  EXPECT_TRUE(compare_user_presets(user_preset("", "apple", "rock"), user_preset("", "Banana", "rock")));
  EXPECT_FALSE(compare_user_presets(user_preset("", "Banana", "rock"), user_preset("", "banana", "rock")));
}

}  // namespace
}  // namespace vantrel::tone
