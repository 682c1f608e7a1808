/*
 * Checks the library folder operations against real files under a temporary root: making,
 * renaming, listing and naming projects, moving files to the Trash, and picking out unused takes.
 * Most tests lay out folders, call one operation, then compare both its answer and what is left on
 * disk, so a refusal that still changed something shows up. Failures a normal disk won't produce
 * on demand are put in from outside: a table of rename calls stands in for other file systems, and
 * substitute desktops for a Trash that refuses or does nothing. Several case tables run in order
 * over one library, so a later row can depend on the folder an earlier row renamed.
 */
#include "model/library_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "base/text.hpp"
#include "model/project_file.hpp"
#include "platform/desktop_double.hpp"
#include "support/file_bytes.hpp"
#include "support/flushed_files.hpp"
#include "support/temp_folder.hpp"

namespace vantrel::model {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using vantrel::testing::file_text;
using vantrel::testing::write_file;

// Sorted because a directory iterator promises no order, while the tests compare with ordered
// matchers. The order is by byte, so capitals come first: "Other" before "other". A missing folder
// throws here, so an empty result also proves that the folder exists.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The version is 7 so that the creation test can tell that create_project sets it to 1 itself and
// doesn't save what it was given.
Project new_project(std::string name) {
  Project p;
  p.version = 7;
  p.name = std::move(name);
  p.bpm = 120.0f;
  p.beats = 4;
  return p;
}

class LibraryTest : public ::testing::Test {
 protected:
  testing::TempFolder root_;
  // Only a path: a test that needs the library there makes it first. It has to be declared after
  // root_, since members are initialised in declaration order and this one reads root_.
  fs::path library_ = root_ / "Music" / "Vantrel";
};

TEST_F(LibraryTest, CreateProjectTakesTheFirstFreeNameAndSavesIt) {
  fs::create_directories(library_ / "Song 3");
  // A plain file blocks a name just as a folder does. The spaces around "  Song 3 " are trimmed,
  // "Song 3" and "Song 3 2" are taken, and so the project becomes "Song 3 3": the suffix goes
  // after the whole name and the 3 in it isn't counted up.
  write_file(library_ / "Song 3 2", "a file");
  auto created = create_project(library_, new_project("  Song 3 "));
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(created->folder, library_ / "Song 3 3");
  EXPECT_EQ(created->project.name, "Song 3 3");
  EXPECT_EQ(created->project.version, 1u);
  auto saved = read_project(library_ / "Song 3 3");
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // Reading the file back shows that the final name and version were saved, not just returned.
  EXPECT_EQ(*saved, created->project);

  // A missing library is made with its parents.
  const fs::path fresh = root_ / "a" / "b";
  ASSERT_TRUE(create_project(fresh, new_project("My Song")).has_value());
  EXPECT_THAT(names_in(fresh), ElementsAre("My Song"));
}

TEST_F(LibraryTest, ANewProjectIsOnStableStorageOnceItIsMade) {
  // Made beforehand, and the flush record emptied after it, so that only the flushes of the
  // creation itself are compared below.
  fs::create_directories(library_);
  (void)testing::take_flushed_files();
  ASSERT_TRUE(create_project(library_, new_project("Song")).has_value());
  // The file, its folder, then the library that holds the new folder.
  using testing::identity_of;
  // The matcher is ordered. Flushing a file doesn't by itself secure the folder entry that leads
  // to it, so each holder is flushed after what it holds.
  EXPECT_THAT(testing::take_flushed_files(),
              ElementsAre(identity_of(library_ / "Song" / "project.json"), identity_of(library_ / "Song"),
                          identity_of(library_)));
}

// A name of `count` guitar emoji, four bytes each.
std::string guitars(std::size_t count) {
  std::string name;
  for (std::size_t i = 0; i < count; ++i) name += "\xF0\x9F\x8E\xB8";
  return name;
}

constexpr const char* too_long_for_a_folder = "Keep the name shorter: it's too long for a folder's name.";

TEST_F(LibraryTest, CreateProjectFailsBeforeMakingAnythingOrRemovesWhatItMade) {
  EXPECT_EQ(create_project(library_, new_project("CON")).error(), "Windows keeps the name CON for itself.");
  // 64 characters, but 256 bytes: no folder entry holds that name.
  EXPECT_EQ(create_project(library_, new_project(guitars(64))).error(), too_long_for_a_folder);
  EXPECT_FALSE(fs::exists(library_));

  // A project that fails its checks leaves no folder behind.
  Project bad = new_project("Slow");
  bad.bpm = 10.0f;
  EXPECT_EQ(create_project(library_, bad).error(), "a tempo of 10 isn't one");
  // The library made for this attempt stays, but the project's folder is gone again.
  EXPECT_THAT(names_in(library_), ElementsAre());

  // A taken name of 79 characters has no free form: "name 2" is too long.
  const std::string long79(79, 'x'), long78(78, 'y');
  // The limit is 80 characters: 79 plus " 2" makes 81 and is refused, 78 plus " 2" makes exactly
  // 80 and is taken.
  fs::create_directories(library_ / long79);
  fs::create_directories(library_ / long78);
  EXPECT_EQ(create_project(library_, new_project(long79)).error(), "no free name");
  auto longest = create_project(library_, new_project(long78));
  ASSERT_TRUE(longest.has_value());
  EXPECT_EQ(longest->project.name, long78 + " 2");
  EXPECT_THAT(names_in(library_), ElementsAre(long79, long78, long78 + " 2"));

  // Numbered forms past 255 bytes are skipped: a taken name of 253 bytes
  // has free forms up to "name 9", one of 254 bytes has none.
  const std::string bytes253 = guitars(63) + "x", bytes254 = guitars(63) + "xy";
  // 63 emoji are 252 bytes, so "x" makes 253. With " 9" that is 255, which still fits; with " 10"
  // it is 256. The 254-byte name already reaches 256 with " 2". In characters these are all far
  // below 80, so the byte limit alone decides.
  fs::create_directories(library_ / bytes253);
  for (int n = 2; n <= 9; ++n) fs::create_directories(library_ / (bytes253 + " " + std::to_string(n)));
  fs::create_directories(library_ / bytes254);
  EXPECT_EQ(create_project(library_, new_project(bytes253)).error(), "no free name");
  EXPECT_EQ(create_project(library_, new_project(bytes254)).error(), "no free name");
  // Freeing the last form that fits must be enough for the same request to succeed.
  fs::remove(library_ / (bytes253 + " 9"));
  auto longest_bytes = create_project(library_, new_project(bytes253));
  ASSERT_TRUE(longest_bytes.has_value()) << longest_bytes.error();
  EXPECT_EQ(longest_bytes->folder.filename(), bytes253 + " 9");

  // With the bare name and the numbers 2 to 999 taken, the search gives up and doesn't go on to
  // 1000.
  fs::create_directories(library_ / "Full");
  for (int n = 2; n <= 999; ++n) write_file(library_ / ("Full " + std::to_string(n)), "");
  EXPECT_EQ(create_project(library_, new_project("Full")).error(), "no free name");

  // A parent that is a regular file makes creating the folders fail, and the system's reason has
  // to reach the message.
  const fs::path under_file = root_ / "file";
  write_file(under_file, "");
  EXPECT_EQ(create_project(under_file / "lib", new_project("A")).error(),
            "couldn't make " + (under_file / "lib").string() + ": Not a directory");
}

TEST_F(LibraryTest, RenameProjectFolder) {
  fs::create_directories(library_ / "my song");
  fs::create_directories(library_ / "Other");
  struct Case {
    fs::path folder;
    std::string name;
    std::optional<fs::path> renamed;
    std::string message;
  };
  // The rows share one library, and the one that renames "my song" comes last because earlier rows
  // still need that folder. Renaming to the trimmed name a folder already has succeeds and changes
  // nothing. A bare relative name and "/" are refused, while a trailing slash is accepted and is
  // absent from the returned path.
  const Case cases[] = {
      {library_ / "Other", " Other ", library_ / "Other", ""},
      {library_ / "my song", "Other", std::nullopt, "There's a project called Other already."},
      {library_ / "my song", "a:b", std::nullopt, "A name can't have ':' in it."},
      {"my song", "Any", std::nullopt, "the project has no folder"},
      {"/", "Any", std::nullopt, "the project has no folder"},
      {library_ / "Other/", "Other", library_ / "Other", ""},
      {library_ / "gone", "Gone 2", std::nullopt, "couldn't rename the project: No such file or directory"},
      {library_ / "my song", guitars(64), std::nullopt, too_long_for_a_folder},
      {library_ / "my song", "My Song", library_ / "My Song", ""},  // only the case differs
  };
  for (const Case& c : cases) {
    auto result = rename_project_folder(c.folder, c.name);
    if (c.renamed) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
      EXPECT_EQ(*result, *c.renamed);
      EXPECT_TRUE(fs::is_directory(*c.renamed));
    } else {
      EXPECT_EQ(result.error(), c.message) << c.name;
    }
  }
  EXPECT_THAT(names_in(library_), ElementsAre("My Song", "Other"));

  // Where the other spelling is another project's folder, even an empty one,
  // nothing is replaced.
  fs::create_directories(library_ / "other");
  // This part needs a disk that tells letter case apart, as both spellings exist side by side. An
  // empty folder is the risky target, since a plain POSIX rename replaces an empty directory
  // without complaint.
  EXPECT_EQ(rename_project_folder(library_ / "other", "Other").error(),
            "There's a project called Other already.");
  EXPECT_THAT(names_in(library_), ElementsAre("My Song", "Other", "other"));
}

// The calls of a file system that ignores letter case: a name that isn't
// there finds an entry of its folder spelled otherwise.
int case_blind_lstat(const char* path, struct stat* seen) {
  // The exact spelling wins, and errors other than a missing entry go back unchanged.
  if (::lstat(path, seen) == 0) return 0;
  if (errno != ENOENT) return -1;
  const fs::path wanted(path);
  // With an error code, a parent that can't be opened gives an empty loop instead of an exception,
  // and the call ends as a missing entry.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(wanted.parent_path(), ec)) {
    if (base::ascii_iequals(entry.path().filename().string(), wanted.filename().string())) {
      // Looks up the entry under its real spelling, so the caller sees the same device and inode
      // as under the old name.
      return ::lstat(entry.path().c_str(), seen);
    }
  }
  // Set again because walking the folder may have changed errno.
  errno = ENOENT;
  return -1;
}

// A no-replace rename that answers as a file system without the flag, or
// with another failure.
template <int error>
int refused_rename(const char*, const char*) {
  // The error is a template argument, so each failure is a separate plain function with the
  // two-path signature and needs no shared state.
  errno = error;
  return -1;
}

TEST_F(LibraryTest, RenameProjectFolderOnFileSystemsOfOtherKinds) {
  const auto& system = base::system_rename_calls();
  // Only the look is replaced; the renames are the system's own. On the real disk "OTHER" is free,
  // so its refusal below can come only from this lstat.
  const base::RenameCalls case_blind{system.rename_no_replace, system.rename, case_blind_lstat};
  const base::RenameCalls no_flag{refused_rename<EINVAL>, system.rename, system.lstat};
  const base::RenameCalls no_call{refused_rename<ENOSYS>, system.rename, system.lstat};
  const base::RenameCalls other_disk{refused_rename<EXDEV>, system.rename, system.lstat};
  fs::create_directories(library_ / "my song");
  fs::create_directories(library_ / "Other");
  struct Case {
    const base::RenameCalls* calls;
    fs::path folder;
    std::string name;
    std::optional<fs::path> renamed;
    std::string message;
  };
  // Each success hands its folder to a later row: "my song", "My Song", "Second", "Third". EINVAL
  // and ENOSYS mean that the no-replace rename isn't supported, so the fallback runs. EXDEV is a
  // real failure and must be reported, although the plain rename in that table would have worked.
  // "Other" is empty, so without the look the plain rename would replace it.
  const Case cases[] = {
      // Where case is ignored, the other spelling finds the folder itself.
      {&case_blind, library_ / "my song", "My Song", library_ / "My Song", ""},
      {&case_blind, library_ / "My Song", "OTHER", std::nullopt, "There's a project called OTHER already."},
      // Without the flag, a look and a plain rename stand in.
      {&no_flag, library_ / "My Song", "Other", std::nullopt, "There's a project called Other already."},
      {&no_flag, library_ / "My Song", "Second", library_ / "Second", ""},
      {&no_call, library_ / "Second", "Third", library_ / "Third", ""},
      {&other_disk, library_ / "Third", "Fourth", std::nullopt,
       "couldn't rename the project: Invalid cross-device link"},
  };
  for (const Case& c : cases) {
    auto result = rename_project_folder(c.folder, c.name, *c.calls);
    if (c.renamed) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
      EXPECT_EQ(*result, *c.renamed);
    } else {
      EXPECT_EQ(result.error(), c.message) << c.name;
    }
  }
  EXPECT_THAT(names_in(library_), ElementsAre("Other", "Third"));
}

// Sets the access and modification times alike. Call it after the file's last write, which would
// set a new time. A failed assertion here leaves only this helper, not the test that called it.
void set_modified(const fs::path& file, std::int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST_F(LibraryTest, ListProjectsNewestFirstThenByName) {
  EXPECT_TRUE(list_projects(library_).empty());  // missing library
  for (const char* name : {"B", "A", "C", "Old", "Ancient"})
    write_file(library_ / name / "project.json", "{}");
  // Neither a folder without project.json nor a loose file in the library counts as a project.
  fs::create_directories(library_ / "Empty");
  write_file(library_ / "loose.json", "{}");
  // Times are cut to whole milliseconds, not rounded: 250999999 ns gives 250, the same as A. B is
  // newer by less than a millisecond, yet the tie goes to the name and A is listed first.
  set_modified(library_ / "B" / "project.json", 1700000000, 250999999);
  set_modified(library_ / "A" / "project.json", 1700000000, 250000000);  // same millisecond as B
  set_modified(library_ / "C" / "project.json", 1800000000, 0);
  set_modified(library_ / "Old" / "project.json", 0, 0);
  set_modified(library_ / "Ancient" / "project.json", -86400, 0);  // before 1970
  // "Old", at exactly 0, is kept, while "Ancient", whose time is negative, is left out.
  EXPECT_THAT(list_projects(library_),
              ElementsAre(ProjectEntry{"C", 1800000000000u}, ProjectEntry{"A", 1700000000250u},
                          ProjectEntry{"B", 1700000000250u}, ProjectEntry{"Old", 0u}));
}

TEST_F(LibraryTest, DefaultProjectNameCountsPastTheLargestSongNumber) {
  EXPECT_EQ(default_project_name(library_), "Song 1");
  struct Case {
    std::vector<std::string> folders, files;
    std::string name;
  };
  // "Song 010" reads as 10 and leads to 11. In the long row only "Song +5" counts, giving 6: the
  // others have a small "s", a minus, no digits, trailing text or a number past 32 bits. The last
  // row shows that one more than the largest 32-bit number doesn't wrap to 0.
  const Case cases[] = {
      {{}, {}, "Song 1"},
      {{"Song 2", "Song 10", "Song 10 backup"}, {"Song 7"}, "Song 11"},
      {{"Song 010"}, {}, "Song 11"},
      {{"Song +5", "song 9", "Song -3", "Song ", "Song 4294967296", "Song 1x"}, {}, "Song 6"},
      {{"Song 4294967295"}, {}, "Song 4294967296"},
  };
  for (const Case& c : cases) {
    // Starts each row from an empty library, so numbers from the row before can't raise the
    // result.
    fs::remove_all(library_);
    fs::create_directories(library_);
    for (const auto& f : c.folders) fs::create_directories(library_ / f);
    for (const auto& f : c.files) write_file(library_ / f, "");
    EXPECT_EQ(default_project_name(library_), c.name);
  }
  // Zero is a number in its own right, distinct from no number at all.
  EXPECT_EQ(song_number("Song 0"), 0u);
  EXPECT_EQ(song_number("Song \xff"), std::nullopt);
}

// A desktop whose Trash says yes and does nothing.
class IdleTrash final : public platform::Desktop {
 public:
  base::Result<fs::path> home_folder() const override { return fs::path("/"); }
  base::Result<fs::path> music_folder() const override { return fs::path("/"); }
  base::Result<fs::path> data_folder() const override { return fs::path("/"); }
  base::Result<fs::path> state_folder() const override { return fs::path("/"); }
  // An empty error code means success, though the file hasn't moved. The caller can notice that
  // only by looking at the file afterwards.
  std::error_code trash(const fs::path&) override { return {}; }
  std::error_code open_folder(const fs::path&) override { return {}; }
  std::error_code open_url(const std::string&) override { return {}; }
  std::error_code random_bytes(std::span<std::uint8_t>) override { return {}; }
};

TEST_F(LibraryTest, RecycleFilesMovesEveryFileItCanToTheTrash) {
  // The system's own desktop, in a home of the test's own.
  const char* saved = std::getenv("XDG_DATA_HOME");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv
  // changes the variable.
  const std::optional<std::string> saved_data = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  const fs::path project = library_ / "My Song";
  write_file(project / "Take 1.wav", "one");
  write_file(project / "Take 3.wav", "three");
  fs::create_directories(project / "Exports");
  // The link comes before its target in the list below, so it still points at a real file when its
  // turn comes: it is refused for being a link, not for dangling.
  fs::create_symlink(project / "Take 3.wav", project / "Take 4.wav");
  auto desktop = platform::make_system_desktop();
  // "Take 3.wav" is last, after three failures, to show that a failure doesn't stop the rest.
  const auto failures = recycle_files(*desktop, {{project / "Take 1.wav", 1},
                                                 {project / "Take 2.wav", 2},
                                                 {project / "Exports", 3},
                                                 {project / "Take 4.wav", 4},
                                                 {project / "Take 3.wav", 5}});
  // The environment belongs to the whole process, so it is put back for the tests that run later.
  if (saved_data) {
    ::setenv("XDG_DATA_HOME", saved_data->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  // Failures keep the order of the request, each with the number given for its file. A folder and
  // a link get the same message as a missing file.
  EXPECT_THAT(failures, ElementsAre(RecycleFailure{project / "Take 2.wav", 2, "it isn't there"},
                                    RecycleFailure{project / "Exports", 3, "it isn't there"},
                                    RecycleFailure{project / "Take 4.wav", 4, "it isn't there"}));
  EXPECT_THAT(names_in(project), ElementsAre("Exports", "Take 4.wav"));
  const fs::path trash = root_ / "data" / "Trash";
  EXPECT_EQ(file_text(trash / "files" / "Take 1.wav"), "one");
  EXPECT_EQ(file_text(trash / "files" / "Take 3.wav"), "three");
  EXPECT_THAT(
      file_text(trash / "info" / "Take 1.wav.trashinfo"),
      ::testing::HasSubstr("Path=" + platform::trash_path_encoding((project / "Take 1.wav").string())));
}

TEST_F(LibraryTest, RecycleFileSaysWhyAFileStayed) {
  const fs::path take = library_ / "Take 1.wav";
  write_file(take, "kept");
  platform::TestDesktop refusing(root_.path());
  // This is EXDEV, whose value on Linux is the 18 in the message.
  refusing.fail_trash_with(std::make_error_code(std::errc::cross_device_link));
  EXPECT_EQ(recycle_file(refusing, {take, 9}),
            (RecycleFailure{take, 9, "the Trash wouldn't take it (error 18)"}));
  IdleTrash idle;
  EXPECT_EQ(recycle_file(idle, {take, 7}), (RecycleFailure{take, 7, "the Trash left it where it was"}));
  // Checked after both attempts: neither may alter the file.
  EXPECT_EQ(file_text(take), "kept");
}

TEST_F(LibraryTest, UnusedTakesAreTakeFilesNothingKeeps) {
  const fs::path project = library_ / "My Song";
  write_file(project / "Take 1.wav", "12345");
  // The extension matches in any letter case, and an empty file is still a take, reported with 0
  // bytes.
  write_file(project / "Take 8.WAV", "");
  for (const char* name :
       {"Take 2.wav", "Take 3.wav", "Take 4.wav", "Notes.txt", "Take 2.mp3", ".Take 7.wav"}) {
    write_file(project / name, "");
  }
  // The name contains "Take 3.wav" but doesn't end there, so it is no take file.
  write_file(project / "Take 3.wav.recording", "");
  // A folder and a link with proper take names, so only the kind of entry can rule them out.
  fs::create_directories(project / "Take 5.wav");
  fs::create_symlink(project / "Take 1.wav", project / "Take 6.wav");
  // One name in each of the three sets, so that being in any single one is enough to keep a take.
  const TakesInUse keep{{"Take 2.wav"}, {"Take 3.wav"}, {"Take 4.wav"}};
  std::vector<TakeEntry> unused;
  for (const auto& entry : fs::directory_iterator(project)) {
    if (auto take = unused_take_entry(keep, entry)) unused.push_back(*take);
  }
  // Unordered because the entries come straight from the directory iterator. The 5 is the size in
  // bytes of "12345".
  EXPECT_THAT(unused, UnorderedElementsAre(TakeEntry{"Take 1.wav", 5}, TakeEntry{"Take 8.WAV", 0}));
}

}  // namespace
}  // namespace vantrel::model
