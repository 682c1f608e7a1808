/*
 * Pins how a project is stored: the exact text written, what the parser takes and refuses, and how
 * saving and reading behave on disk. Saving writes project.json.saving and then renames it to
 * project.json; reading parses the text, names the project after its folder and applies the
 * project rules. audio_project is the small base document, and full_project extends it for the
 * round trip. Tests of text alone call write_project or project_from_json directly, while those
 * that touch the disk work inside a temporary folder.
 */
#include "model/project_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "measures.hpp"
#include "model/project_json.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_folder.hpp"
#include "tone/factory_presets.hpp"
#include "tone/preset_json.hpp"

namespace vantrel::model {
namespace {

namespace fs = std::filesystem;

using testing::file_text;
using testing::write_file;

// A small project with one audio track and no score. What it leaves unset matters as well, because
// the layout test shows which of those fields are written and which are left out. The origin is
// negative to show that its sign is kept.
Project audio_project() {
  Project p;
  p.name = "Song";
  p.bpm = 120.0f;
  p.beats = 4;
  p.cycle = Cycle{true, 0, 96000};
  Track t;
  t.id = "t1";
  t.name = "Backing";
  t.kind = Kind::audio;
  t.volume = 0.8f;
  Region r;
  r.id = "r1";
  r.start = 48000;
  r.length = 96000;
  r.fadeIn = 10;
  Take take;
  take.file = "Backing.wav";
  take.origin = -480;
  r.takes.push_back(take);
  t.regions.push_back(r);
  p.tracks.push_back(t);
  return p;
}

// Compares the whole file, so the order of fields, the indentation and the missing final newline
// are all fixed. Whole-valued floats keep a fraction (120.0), and the float 0.8 is written in its
// short form, not with the digits it would gain as a double. The unset preset, played, away and
// score don't appear, while an empty "selected" does.
TEST(ProjectFile, LaysOutTheDocumentLineByLine) {
  const std::string expected =
      "{\n"
      "  \"version\": 1,\n"
      "  \"name\": \"Song\",\n"
      "  \"bpm\": 120.0,\n"
      "  \"beats\": 4,\n"
      "  \"cycle\": {\n"
      "    \"on\": true,\n"
      "    \"from\": 0,\n"
      "    \"to\": 96000\n"
      "  },\n"
      "  \"tracks\": [\n"
      "    {\n"
      "      \"id\": \"t1\",\n"
      "      \"name\": \"Backing\",\n"
      "      \"kind\": \"audio\",\n"
      "      \"volume\": 0.8,\n"
      "      \"pan\": 0.0,\n"
      "      \"mute\": false,\n"
      "      \"solo\": false,\n"
      "      \"regions\": [\n"
      "        {\n"
      "          \"id\": \"r1\",\n"
      "          \"start\": 48000,\n"
      "          \"length\": 96000,\n"
      "          \"fadeIn\": 10,\n"
      "          \"fadeOut\": 0,\n"
      "          \"takes\": [\n"
      "            {\n"
      "              \"file\": \"Backing.wav\",\n"
      "              \"origin\": -480\n"
      "            }\n"
      "          ],\n"
      "          \"take\": 0\n"
      "        }\n"
      "      ]\n"
      "    }\n"
      "  ],\n"
      "  \"selected\": \"\"\n"
      "}";
  testing::TempFolder folder;
  ASSERT_TRUE(save_project(folder.path(), audio_project()).has_value());
  EXPECT_EQ(file_text(folder / "project.json"), expected);
  // Checks the expected text itself and not the file: 38 newlines for 39 lines, as the closing
  // brace has none after it.
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 38);
}

// Covers the number forms and the two ways of writing something absent. A track or take leaves an
// unset field out, but a measure writes null for it. Very small and very large numbers use an
// exponent (1e-7, 1e+16), while 2e12 is written in full as 2000000000000.0.
TEST(ProjectFile, WritesScoresNumbersAndOptionalsAsLaidDown) {
  Project p = audio_project();
  p.cycle = Cycle{};
  p.tracks[0].score = ScorePart::backing;
  p.tracks[0].regions[0].takes[0].played = Played{"s1", 2, 0.1f, true};
  // The copy has to come before the regions are cleared below. The track then shows an empty
  // "regions" list, which is still written, and a filled "away".
  p.tracks[0].away.push_back(p.tracks[0].regions[0]);
  // A practice of false is left out of the text, and the parser fills it in again as false. The
  // round trip below covers true.
  p.tracks[0].away[0].takes[0].played->practice = false;
  p.tracks[0].regions.clear();
  Score s;
  // The quote marks and the tab are escaped; the slash and the é go out unchanged.
  s.title = "T\"1\"\t/é";
  s.file = "T.gp";
  s.speed = 2e13f;
  Measure a;
  a.number = 1e-7;
  a.scoreIndex = 1e16;
  a.beats = 4;
  a.beatType = 4;
  a.bpm = 2e12;
  // JSON has no NaN, so the third entry is written as null and can't be told from the unset second
  // one when read back.
  a.beatDurations = {{0.5, std::nullopt, NAN}};
  Measure b;
  // Negative zero keeps its sign in the text. The number, scoreIndex and durations of this measure
  // stay unset, so they come out as null.
  b.beats = -0.0;
  b.beatType = 8;
  b.bpm = 123.456;
  b.reprise = b.skipped = true;
  s.measures = {a, b};
  s.sections.push_back(Section{0, 3, "Intro"});
  p.score = s;
  base::json::Writer w;  // compact keeps the expectation short; the layout is the same
  write_project(w, p);
  EXPECT_EQ(
      w.text(),
      "{\"version\":1,\"name\":\"Song\",\"bpm\":120.0,\"beats\":4,\"cycle\":{\"on\":false,\"from\":0,\"to\":"
      "0},"
      "\"tracks\":[{\"id\":\"t1\",\"name\":\"Backing\",\"kind\":\"audio\",\"volume\":0.8,\"pan\":0.0,"
      "\"mute\":false,\"solo\":false,\"regions\":[],\"away\":[{\"id\":\"r1\",\"start\":48000,\"length\":"
      "96000,"
      "\"fadeIn\":10,\"fadeOut\":0,\"takes\":[{\"file\":\"Backing.wav\",\"origin\":-480,\"played\":{"
      "\"score\":"
      "\"s1\",\"part\":2,\"speed\":0.1}}],\"take\":0}],\"score\":\"backing\"}],\"selected\":\"\",\"score\":{"
      "\"id\":\"\",\"title\":\"T\\\"1\\\"\\t/"
      "é\",\"file\":\"T.gp\",\"part\":0,\"partName\":\"\",\"speed\":2e+13,"
      "\"measures\":[{\"number\":1e-7,\"scoreIndex\":1e+16,\"reprise\":false,\"beats\":4.0,\"beatType\":4.0,"
      "\"bpm\":2000000000000.0,\"beatDurations\":[0.5,null,null],\"skipped\":false},{\"number\":null,"
      "\"scoreIndex\":null,\"reprise\":true,\"beats\":-0.0,\"beatType\":8.0,\"bpm\":123.456,"
      "\"beatDurations\":null,\"skipped\":true}],\"sections\":[{\"first\":0,\"last\":3,\"label\":\"Intro\"}]}"
      "}");
}

// Fills the optional parts for the round trip. The result must also pass check_project, because
// read_project applies those rules: ids have to be unique, and the factory sounds plus the two
// tracks before them must stay within 32 tracks.
Project full_project() {
  Project p = audio_project();
  p.version = 3;
  const auto& factory = tone::factory_presets().presets;
  Track g;
  g.id = "g";
  g.name = "Guitar";
  // The sound and the saved sound come from opposite ends of the factory list, so with more than
  // one entry a reader that swapped the two would be noticed.
  g.preset = factory.front();
  g.saved = factory.back();
  g.saved->base = "rock-crunch";
  g.saved->user = true;
  g.pan = -0.25f;
  g.mute = true;
  g.solo = true;
  g.regions = p.tracks[0].regions;
  // The largest unsigned 64-bit value. It points far beyond the two takes, and neither the parser
  // nor the rules refuse it. One more, 18446744073709551616, is the row in the refusing test that
  // is out of range.
  g.regions[0].take = 18446744073709551615ull;
  g.regions[0].takes[0].played = Played{"s", 1, 75.5f, true};
  g.regions[0].takes.push_back(g.regions[0].takes[0]);
  // Leaves one take with played set and one without, so both forms occur in the same list.
  g.regions[0].takes[1].played.reset();
  // Copied only now that the takes are complete, so away carries both forms too; after that only
  // its start is changed.
  g.away = g.regions;
  g.away[0].start = std::numeric_limits<Frame>::min();
  p.tracks.push_back(g);
  // Every factory sound, as a track's sound and as its saved one.
  for (const tone::Preset& preset : factory) {
    // Everything but the id and the sounds is shared with g. The id has to change, since two
    // tracks with the same one are refused; the repeated name is allowed.
    Track t = g;
    t.id = preset.id;
    t.preset = preset;
    t.saved = preset;
    p.tracks.push_back(t);
  }
  // Track 0 is the audio track. A guitar track couldn't have a part, and the part is valid only
  // because p.score is set below.
  p.tracks[0].score = ScorePart::guide;
  p.selected = "g";
  Score s;
  s.id = "site-1";
  s.title = "Title";
  s.file = "Title.musicxml";
  s.part = 2;
  s.partName = "Lead";
  s.speed = 87.5f;
  Measure m = bar(6, 8, 96.3);
  m.number = 1;
  m.scoreIndex = 0;
  m.beatDurations = {{0.25, std::nullopt}};
  s.measures = {m, m};
  // The two bars are otherwise equal, so the null number has to survive next to a set one.
  s.measures[1].number.reset();
  s.sections = {Section{0, 1, "Verse"}};
  p.score = s;
  return p;
}

// The fixture must not contain NaN: it would be written as null and the projects would differ.
TEST(ProjectFile, AFullProjectWrittenAndReadBackIsEqual) {
  testing::TempFolder library;
  // The folder has to be called "Song" like the project, because reading replaces the name with
  // that of the folder.
  const fs::path folder = library / "Song";
  fs::create_directory(folder);
  const Project p = full_project();
  ASSERT_TRUE(save_project(folder, p).has_value());
  auto back = read_project(folder);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, p);
  // Writing the project that was read gives the same bytes again, and project_to_json uses the
  // same layout as the saved file.
  EXPECT_EQ(project_to_json(*back), file_text(folder / "project.json"));
  // A successful save leaves no temporary behind, since it was renamed into place.
  EXPECT_FALSE(fs::exists(folder / "project.json.saving"));
}

// A record may be an object, or an array with its values in field order whose tail may be missing.
// Absent fields get their defaults, and unknown ones are skipped. A kind or part may be a string,
// or an object with that one key and null.
TEST(ProjectFile, ReadsWhatTheRulesAllow) {
  const std::string track = R"({"id": "t", "name": "T", "preset": )" +
                            tone::preset_to_json(tone::factory_presets().presets[0]) + "}";
  auto doc = [&](std::string inner) {
    return R"({"name": "N", "bpm": 120, "beats": 4, "tracks": [)" + inner + "]}";
  };
  // In a track's array form the order is id, name, kind, preset, saved, volume, which is why the
  // row with two nulls ends in 0.5 and expects that volume.
  const struct {
    std::string text;
    std::function<bool(const Project&)> holds;
  } cases[] = {
      {doc(track) + "\n",
       [](const Project& p) { return p.bpm == 120.0f && p.version == 1 && p.tracks.size() == 1; }},
      {doc(track),
       [](const Project& p) { return p.tracks[0].kind == Kind::guitar && p.tracks[0].volume == 1.0f; }},
      {doc(R"(["a", "A", "audio"])"),
       [](const Project& p) { return p.tracks[0].kind == Kind::audio && p.tracks[0].name == "A"; }},
      {doc(R"(["a", "A", {"audio": null}, null, null, 0.5])"),
       [](const Project& p) { return p.tracks[0].kind == Kind::audio && p.tracks[0].volume == 0.5f; }},
      {R"({"version": 2, "name": "N", "bpm": 1e2, "beats": 4, "tracks": [], "score": null, "other": [{}]})",
       [](const Project& p) { return p.version == 2 && p.bpm == 100.0f && !p.score; }},
      {R"(  [7, "N", 90.5, 3, [true, 1, 2], [], "sel"]  )",
       [](const Project& p) {
         // The cycle is an array inside the array: [true, 1, 2] sets on, from and to. The score,
         // which would be the eighth value, is left off.
         return p.version == 7 && p.cycle.on && p.cycle.to == 2 && p.selected == "sel";
       }},
      {doc(R"({"id": "a", "name": "A", "kind": "audio", "regions": [{"id": "r", "start": -5, "length": 9,
                "takes": [["x.wav", 3, null], ["y.wav", 4, ["s", 1, 50]]], "unknown": 1}]})"),
       [](const Project& p) {
         // The region names no take and no fades, so they are 0. The first take has a null played;
         // the second gives three values, which leaves practice false.
         const Region& r = p.tracks[0].regions[0];
         return r.take == 0 && r.fadeIn == 0 && !r.takes[0].played && r.takes[1].played->speed == 50.0f &&
                !r.takes[1].played->practice;
       }},
      {doc(R"({"id": "a", "name": "A", "kind": "audio", "score": {"guide": null}})"),
       [](const Project& p) { return p.tracks[0].score == ScorePart::guide; }},
  };
  for (const auto& c : cases) {
    // This only parses and applies no project rules: the last row has a track with a guide part
    // but no score, which check_project would refuse.
    auto p = project_from_json(c.text);
    // Stops the test here on failure, because the next line reads the project.
    ASSERT_TRUE(p.has_value()) << c.text << "\n" << p.error();
    EXPECT_TRUE(c.holds(*p)) << c.text;
  }
}

// Messages are compared with their position. A bad value is reported where it starts, a missing
// field at the start of its record, and a repeated field at its second key.
TEST(ProjectFile, RefusesWhatTheRulesDont) {
  // The text before inner is 49 characters long, so a track starts at column 50. In the "kind"
  // rows the value is the 34th character of the track, which gives column 83. Any change to this
  // wrapper moves all those columns.
  auto doc = [](std::string inner) {
    return R"({"name": "N", "bpm": 120, "beats": 4, "tracks": [)" + inner + "]}";
  };
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"name": "N", "bpm": 120, "beats": 4.0, "tracks": []})",
       "expected an integer without a fraction or an exponent at line 1 column 36"},
      {R"({"name": "N", "bpm": 120, "beats": 4, "tracks": []} {})",
       "unexpected text after the value at line 1 column 53"},
      {R"({"name": "N", "bpm": 120, "beats": 4})", "missing field \"tracks\" at line 1 column 1"},
      {R"({"name": "N", "bpm": 1e39, "beats": 4, "tracks": []})", "number out of range at line 1 column 22"},
      {R"({"name": "N", "bpm": 120, "beats": -1, "tracks": []})", "number out of range at line 1 column 36"},
      {R"({"name": "N", "bpm": 120, "beats": 4, "tracks": [], "cycle": null})",
       "expected an object or an array at line 1 column 62"},
      {R"({"name": "N", "bpm": 120, "beats": 4, "tracks": [], "cycle": [true, 0]})",
       "missing field \"to\" at line 1 column 62"},
      {R"([1, "N", 120, 4, {"on": false, "from": 0, "to": 0}, [], "", null, 9])",
       "more values than the record's 8 fields at line 1 column 67"},
      {doc(R"({"id": "a", "name": "A", "name": "B"})"), "duplicate field \"name\" at line 1 column 75"},
      {doc(R"({"id": "a", "name": "A", "kind": "Audio"})"),
       "expected \"guitar\" or \"audio\" at line 1 column 83"},
      {doc(R"({"id": "a", "name": "A", "kind": {"audio": 1}})"),
       "expected \"guitar\" or \"audio\" at line 1 column 83"},
      {doc(R"({"id": "a", "name": "A", "kind": null})"),
       "expected \"guitar\" or \"audio\" at line 1 column 83"},
      {doc(R"({"id": "a", "name": "A", "score": "lead"})"),
       "expected \"backing\" or \"guide\" at line 1 column 84"},
      {doc(R"({"id": "a", "name": "A", "mute": null})"), "expected true or false at line 1 column 83"},
      {doc(R"({"id": "a", "name": "A", "regions": [{"id": "r", "start": 0, "length": 1}]})"),
       "missing field \"takes\" at line 1 column 87"},
      {doc(R"({"id": "a", "name": "A", "regions": [["r", 0, 1, 0, 0, [], 18446744073709551616]]})"),
       "number out of range at line 1 column 109"},
      {doc(R"(["a"])"), "missing field \"name\" at line 1 column 50"},
      {"\xEF\xBB\xBF" + doc(""), "a byte order mark before the value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto p = project_from_json(c.text);
    ASSERT_FALSE(p.has_value()) << c.text;
    EXPECT_EQ(p.error(), c.message) << c.text;
  }
}

// Covers what read_project adds to the parser: the name from the folder and the project rules.
TEST(ProjectFile, ReadingNamesTheProjectAfterItsFolderAndChecksIt) {
  testing::TempFolder library;
  const fs::path folder = library / "My Song";
  fs::create_directory(folder);
  write_file(folder / "project.json",
             R"({"name": "Old name", "bpm": 120, "beats": 4, "tracks": [], "x": 1})");
  auto p = read_project(folder);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->name, "My Song");
  ASSERT_TRUE(save_project(folder, *p).has_value());
  // Unknown fields are read past but not kept, so saving the project again drops them.
  EXPECT_EQ(file_text(folder / "project.json").find("\"x\""), std::string::npos);
  EXPECT_NE(file_text(folder / "project.json").find("\"name\": \"My Song\""), std::string::npos);

  // This is well-formed JSON that breaks a project rule. The rule's message comes back alone,
  // without the path.
  write_file(folder / "project.json", R"({"name": "N", "bpm": 19, "beats": 4, "tracks": []})");
  EXPECT_EQ(read_project(folder).error(), "a tempo of 19 isn't one");
  // The tempo is still 19, but the text no longer parses, and that is reported first, this time
  // with the file's path.
  write_file(folder / "project.json", R"({"name": "N", "bpm": 19, "beats": 4, "tracks": [}})");
  EXPECT_EQ(read_project(folder).error(),
            (folder / "project.json").string() +
                " isn't a project this app can read: expected a value at line 1 column 49");
}

TEST(ProjectFile, FailuresNameTheirFileAndKeepTheOldOne) {
  testing::TempFolder library;
  const fs::path missing = library / "missing";
  // Saving doesn't create the project's folder, and the message names the temporary because that
  // is the file it tried to write.
  EXPECT_EQ(save_project(missing, audio_project()).error(),
            "couldn't write " + (missing / "project.json.saving").string() + ": No such file or directory");
  EXPECT_EQ(read_project(missing).error(),
            "couldn't open " + (missing / "project.json").string() + ": No such file or directory");

  // A folder in the file's place: the rename fails and the temporary stays.
  fs::create_directories(library / "busy" / "project.json" / "inside");
  EXPECT_EQ(save_project(library / "busy", audio_project()).error(),
            "couldn't save the project: Is a directory");
  EXPECT_TRUE(fs::exists(library / "busy" / "project.json.saving"));
  // What stood in the file's place is untouched after the failed save.
  EXPECT_TRUE(fs::is_directory(library / "busy" / "project.json"));

  // Beyond 64 MiB the file isn't read at all (a sparse file costs no space).
  fs::create_directory(library / "big");
  write_file(library / "big" / "project.json", "");
  // One byte over the limit. The zero bytes it is filled with aren't JSON either, so the message
  // about the size shows that this check comes before parsing.
  fs::resize_file(library / "big" / "project.json", max_project_file_bytes + 1);
  EXPECT_EQ(read_project(library / "big").error(),
            (library / "big" / "project.json").string() +
                " isn't a project this app can read: the file is larger than 64 MiB");
}

}  // namespace
}  // namespace vantrel::model
