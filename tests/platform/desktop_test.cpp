/*
 * Exercises the system desktop against a throwaway home: base folders, the music folder, the
 * Trash, launching through xdg-open and random bytes. The fixture saves the session's variables,
 * points them into a temporary folder and puts them back afterwards, and tests change them further
 * as they go. Trash tests check the moved file together with its info file, and one mounts a
 * second file system to see which Trash is chosen there. Launch tests put a script named xdg-open
 * first on the PATH and look at what it received or how it ended.
 */
#include "platform/desktop.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "support/file_bytes.hpp"
#include "support/temp_folder.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using vantrel::testing::file_text;
using vantrel::testing::write_file;

// The device number tells two file systems apart. If stat fails the test is marked as failed and
// the result is 0, since the struct starts zeroed.
dev_t file_system_of_test(const fs::path& path) {
  struct stat seen {};
  EXPECT_EQ(::stat(path.c_str(), &seen), 0) << path;
  return seen.st_dev;
}

// Runs a test in a home of its own: the session's variables are put back
// when it ends.
class SystemDesktopTest : public ::testing::Test {
 protected:
  SystemDesktopTest() {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "PATH"}) {
      const char* value = std::getenv(name);
      // An empty optional records that the variable was unset, which differs from set but empty
      // when it is put back.
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    set("HOME", home_.string());
    set("XDG_DATA_HOME", (root_ / "data").string());
    set("XDG_STATE_HOME", std::nullopt);
    set("XDG_CONFIG_HOME", (root_ / "config").string());
    // Only the home is made; the data and config folders don't exist until a test or the desktop
    // creates them.
    fs::create_directories(home_);
  }
  ~SystemDesktopTest() override {
    for (const auto& [name, value] : saved_) set(name.c_str(), value);
  }

  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  // The folder comes first because the home path is built from it. The desktop is made before the
  // constructor's body changes the environment, so these tests also need it to read the variables
  // at each call.
  testing::TempFolder root_;
  fs::path home_ = root_ / "home";
  std::shared_ptr<Desktop> desktop_ = make_system_desktop();

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(SystemDesktopTest, BaseFoldersComeFromTheEnvironmentOrTheHome) {
  EXPECT_EQ(desktop_->home_folder().value(), home_);
  EXPECT_EQ(desktop_->data_folder().value(), root_ / "data");
  EXPECT_EQ(desktop_->state_folder().value(), home_ / ".local/state");
  set("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
  // With the relative value ignored, the default under the home applies, just as for an unset
  // variable.
  EXPECT_EQ(desktop_->data_folder().value(), home_ / ".local/share");
  set("XDG_STATE_HOME", (root_ / "state").string());
  EXPECT_EQ(desktop_->state_folder().value(), root_ / "state");
}

TEST_F(SystemDesktopTest, MusicFolderComesFromUserDirs) {
  const fs::path file = root_ / "config" / "user-dirs.dirs";
  struct Case {
    std::optional<std::string> contents;
    std::optional<fs::path> music;
  };
  // The value must be quoted and either absolute or start with $HOME, followed by a slash:
  // "$HOMEMusic" is no reference to the home. The last assignment wins, and a commented line
  // doesn't count.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"# written by "
       "xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
       home_ / "Music"},
      {"  XDG_MUSIC_DIR=\"/srv/sound/\"\n", fs::path("/srv/sound/")},
      {"XDG_MUSIC_DIR=\"$HOME/My \\\"Tunes\\\"\"\n", home_ / "My \"Tunes\""},
      {"XDG_MUSIC_DIR=\"$HOME/A\"\nXDG_MUSIC_DIR=\"$HOME/B\"\n", home_ / "B"},
      {"XDG_MUSIC_DIR=\"$HOME\"\n", std::nullopt},  // pointing at the home switches it off
      {"XDG_MUSIC_DIR=\"$HOME/\"\n", std::nullopt},
      {"XDG_MUSIC_DIR=\"Music\"\n", std::nullopt},
      {"XDG_MUSIC_DIR=\"$HOMEMusic\"\n", std::nullopt},
      {"XDG_MUSIC_DIR=$HOME/Music\n", std::nullopt},
      {"#XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
  };
  for (const Case& c : cases) {
    // Removed first, so the case without contents really runs without a file.
    fs::remove(file);
    if (c.contents) write_file(file, *c.contents);
    const auto music = desktop_->music_folder();
    if (c.music) {
      ASSERT_TRUE(music.has_value()) << c.contents.value_or("no file");
      // Normalising keeps a trailing slash, so "/srv/sound/" is expected back with its own.
      EXPECT_EQ(*music, c.music->lexically_normal()) << *c.contents;
    } else {
      EXPECT_FALSE(music.has_value()) << c.contents.value_or("no file");
    }
  }
}

TEST_F(SystemDesktopTest, TrashTakesTheFileWithItsInfoAndNeverReplaces) {
  const fs::path project = home_ / "Music" / "Vantrel" / "My Song";
  fs::create_directories(project);
  const fs::path take = project / "Take 1.wav";
  write_file(take, "first");
  // The result is an error code, so false means that the file was moved.
  ASSERT_FALSE(desktop_->trash(take));
  EXPECT_FALSE(fs::exists(take));
  const fs::path trash = root_ / "data" / "Trash";
  EXPECT_EQ(file_text(trash / "files" / "Take 1.wav"), "first");
  const std::string info = file_text(trash / "info" / "Take 1.wav.trashinfo");
  EXPECT_THAT(info,
              ::testing::MatchesRegex("\\[Trash Info\\]\nPath=.*\nDeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T"
                                      "[0-9]{2}:[0-9]{2}:[0-9]{2}\n"));
  // In the home's Trash the recorded path is absolute and percent-encoded.
  EXPECT_THAT(info, ::testing::HasSubstr("Path=" + trash_path_encoding(take.string()) + "\n"));
  EXPECT_THAT(info, ::testing::HasSubstr("/My%20Song/Take%201.wav\n"));

  // The same name again goes under a name of its own; a stray file in
  // files/ without an info file is not replaced either.
  write_file(take, "second");
  // A name must be free in both files/ and info/. Numbering starts at 2, so this stray file pushes
  // the second take on to 3.
  write_file(trash / "files" / "Take 1.2.wav", "stray");
  ASSERT_FALSE(desktop_->trash(take));
  EXPECT_EQ(file_text(trash / "files" / "Take 1.wav"), "first");
  EXPECT_EQ(file_text(trash / "files" / "Take 1.2.wav"), "stray");
  EXPECT_EQ(file_text(trash / "files" / "Take 1.3.wav"), "second");
  EXPECT_TRUE(fs::exists(trash / "info" / "Take 1.3.wav.trashinfo"));
  // No info file may be left behind for the name that was tried and given up, or it would describe
  // the stray file.
  EXPECT_FALSE(fs::exists(trash / "info" / "Take 1.2.wav.trashinfo"));

  EXPECT_EQ(desktop_->trash(project / "gone.wav"),
            std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST_F(SystemDesktopTest, TrashThatCannotBeMadeLeavesTheFile) {
  // A regular file has the Trash's name, so the folders it needs can't be created below it.
  write_file(root_ / "data" / "Trash", "a file where the Trash must go");
  const fs::path take = home_ / "Take 1.wav";
  write_file(take, "kept");
  EXPECT_TRUE(desktop_->trash(take));
  EXPECT_EQ(file_text(take), "kept");
}

TEST_F(SystemDesktopTest, TrashShortensANameThatLeavesNoRoomForItsInfoFile) {
  const fs::path folder = home_ / "Song";
  const std::string guitars = [] {
    std::string text;
    for (int i = 0; i < 62; ++i) text += "\xF0\x9F\x8E\xB8";
    return text;
  }();
  struct Case {
    std::string name;
    std::string first, second;  // the names in files/
  };
  // A file name may have 255 bytes, and ".trashinfo" takes 10, which leaves 245. So 241 letters
  // and ".wav" fit, and with ".2" added 239 do. An ending of 250 letters is cut like the rest of
  // the name, and the number goes after it.
  const Case cases[] = {
      {std::string(246, 'x') + ".wav", std::string(241, 'x') + ".wav", std::string(239, 'x') + ".2.wav"},
      // Cut at a character, never inside one: 60 of the 62 four-byte guitars.
      {guitars + ".wav", guitars.substr(0, 240) + ".wav", guitars.substr(0, 236) + ".2.wav"},
      {"a." + std::string(250, 'x'), "a." + std::string(243, 'x'), "a." + std::string(241, 'x') + ".2"},
  };
  const fs::path trash = root_ / "data" / "Trash";
  for (const Case& c : cases) {
    // The same name is trashed twice: first it gets the shortened form, then the numbered one,
    // which has to be shortened further.
    for (const std::string& expected : {c.first, c.second}) {
      write_file(folder / c.name, expected);
      ASSERT_FALSE(desktop_->trash(folder / c.name)) << expected;
      EXPECT_FALSE(fs::exists(folder / c.name));
      EXPECT_EQ(file_text(trash / "files" / expected), expected);
      // The info file keeps the real name.
      EXPECT_THAT(file_text(trash / "info" / (expected + ".trashinfo")),
                  ::testing::HasSubstr("/Song/" + trash_path_encoding(c.name) + "\n"));
    }
  }
}

// A second file system for a test: a tmpfs mounted on `folder` inside a mount
// namespace of the test process's own, so nothing stays mounted should the
// test die. Mounting needs root, which the builds that run the tests have;
// elsewhere the tests that need it fail and say why.
class SecondFileSystem {
 public:
  explicit SecondFileSystem(fs::path folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
    // The order matters: first a mount namespace of its own, then private propagation, without
    // which the tmpfs could spread to the namespace it came from, and the mount last. The chain
    // stops at the first failure, so errno belongs to that call.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0) {
      error_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SecondFileSystem() {
    // A detached unmount works even while something still has a file open there.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the folder a second time.
  SecondFileSystem(const SecondFileSystem&) = delete;
  SecondFileSystem& operator=(const SecondFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

  // Empties the file system for the next case.
  void clear() const {
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
  }

 private:
  fs::path folder_;
  bool mounted_ = false;
  std::string error_;
};

TEST_F(SystemDesktopTest, TrashOnAnotherFileSystemIsTheOneAtItsTop) {
  const fs::path disk = root_ / "disk";
  SecondFileSystem second(disk);
  ASSERT_TRUE(second.mounted()) << "couldn't mount a tmpfs for a second file system (needs root): "
                                << second.error();
  struct stat seen {};
  ASSERT_EQ(::stat(disk.c_str(), &seen), 0);
  // Without two different devices the files would go to the home's Trash and the cases would prove
  // nothing.
  ASSERT_NE(seen.st_dev, file_system_of_test(root_.path()));
  const std::string uid = std::to_string(::getuid());
  // The permissions are set in a step of their own because the umask would trim those of a newly
  // made folder.
  const auto make_sticky_trash = [&] {
    fs::create_directory(disk / ".Trash");
    fs::permissions(disk / ".Trash", fs::perms::all | fs::perms::sticky_bit);
  };
  struct Case {
    const char* what;
    std::function<void()> layout;
    std::optional<fs::path> trash;  // under the disk; none when the file must stay
  };
  // The shared .Trash is used only when it is a real folder with the sticky bit; otherwise the
  // user's own folder at the top takes its place. If that one is a link or a file, the call fails
  // and the take stays.
  const Case cases[] = {
      {"nothing there yet", [] {}, fs::path(".Trash-" + uid)},
      {"a shared sticky .Trash", make_sticky_trash, fs::path(".Trash") / uid},
      {".Trash without the sticky bit", [&] { fs::create_directory(disk / ".Trash"); },
       fs::path(".Trash-" + uid)},
      {".Trash a link to a sticky folder",
       [&] {
         make_sticky_trash();
         fs::rename(disk / ".Trash", disk / "elsewhere");
         fs::create_directory_symlink("elsewhere", disk / ".Trash");
       },
       fs::path(".Trash-" + uid)},
      {"the user's Trash a link",
       [&] { fs::create_directory_symlink("elsewhere", disk / (".Trash-" + uid)); }, std::nullopt},
      {"a file where the Trash must go", [&] { write_file(disk / (".Trash-" + uid), "in the way"); },
       std::nullopt},
  };
  const fs::path home_trash = root_ / "data" / "Trash";
  for (const Case& c : cases) {
    // Each case needs an empty disk, because the one before it left its Trash and its take.
    second.clear();
    c.layout();
    const fs::path take = disk / "My Song" / "Take 1.wav";
    write_file(take, c.what);
    // Through a link from the home's file system: the top is still the disk's.
    fs::remove(root_ / "song");
    fs::create_directory_symlink(disk / "My Song", root_ / "song");
    const std::error_code error = desktop_->trash(root_ / "song" / "Take 1.wav");
    EXPECT_FALSE(fs::exists(home_trash / "files" / "Take 1.wav")) << c.what << ": never copied home";
    if (!c.trash) {
      EXPECT_TRUE(error) << c.what;
      EXPECT_EQ(file_text(take), c.what);
      // A refused file has no Trash entry to check.
      continue;
    }
    ASSERT_FALSE(error) << c.what << ": " << error.message();
    EXPECT_FALSE(fs::exists(take)) << c.what;
    const fs::path trash = disk / *c.trash;
    EXPECT_EQ(file_text(trash / "files" / "Take 1.wav"), c.what);
    // On another file system the path is relative to its top. The newline and the missing slash in
    // the expected text make sure of that.
    EXPECT_THAT(file_text(trash / "info" / "Take 1.wav.trashinfo"),
                ::testing::HasSubstr("\nPath=My%20Song/Take%201.wav\n"))
        << c.what;
    // The user's Trash is open to its owner alone, even inside a .Trash that everyone can write
    // to.
    EXPECT_EQ(fs::status(trash).permissions() & fs::perms::all, fs::perms::owner_all) << c.what;
  }
}

TEST(TrashPathEncoding, EscapesEverythingButUnreservedBytesAndSlashes) {
  EXPECT_EQ(trash_path_encoding("/home/a b/Take_1-x.~wav"), "/home/a%20b/Take_1-x.~wav");
  // Encoding works on bytes, not characters: the two bytes of the accented letter become %C3%A9,
  // and the percent sign itself is escaped too.
  EXPECT_EQ(trash_path_encoding("/m/\xC3\xA9%#?\n"), "/m/%C3%A9%25%23%3F%0A");
}

TEST_F(SystemDesktopTest, LaunchesRunXdgOpenWithOneArgumentAndNoShell) {
  const fs::path bin = root_ / "bin";
  const fs::path record = root_ / "launched";
  // The script records the number of arguments and then each one, with a bar after every item. It
  // writes to a side file and renames it, so the waiting test can't read half a record.
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" + record.string() +
                                   ".part\"\nmv \"" + record.string() + ".part\" \"" + record.string() +
                                   "\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  set("PATH", bin.string() + ":/usr/bin:/bin");

  const auto wait_for_record = [&] {
    // The launcher may still be running when the call returns, so the record is awaited for up to
    // about five seconds.
    for (int i = 0; i < 500 && !fs::exists(record); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string text = file_text(record);
    // Removed so that the next wait can't end on the record of the launch before.
    fs::remove(record);
    return text;
  };
  // A shell would split this name at its spaces and run the command inside it. The leading 1 in
  // the record shows that it arrived as a single argument.
  const fs::path folder = root_ / "a b; $(touch pwned) 'q'";
  ASSERT_FALSE(desktop_->open_folder(folder));
  EXPECT_EQ(wait_for_record(), "1|" + folder.string() + "|");
  ASSERT_FALSE(desktop_->open_url("https://example.test/sign-in?state=a&b=c"));
  EXPECT_EQ(wait_for_record(), "1|https://example.test/sign-in?state=a&b=c|");
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

  // Text that starts with a dash would be read by the launcher as an option, so it is refused
  // before anything runs.
  EXPECT_EQ(desktop_->open_url("--help"), std::make_error_code(std::errc::invalid_argument));
  set("PATH", (root_ / "empty").string());
  // The PATH now has no xdg-open in it, and that failure to start must reach the caller.
  EXPECT_TRUE(desktop_->open_folder(root_.path()));
}

TEST_F(SystemDesktopTest, AnAddressLaunchGivesTheLaunchersFailure) {
  const fs::path bin = root_ / "bin";
  set("PATH", bin.string() + ":/usr/bin:/bin");
  struct Case {
    const char* script;  // the launcher's body
    int status;          // what open_url gives, 0 for none
  };
  // An exit status is passed on as it is, and an end by a signal as 128 plus its number: SIGKILL
  // is 9, which gives 137.
  const Case cases[] = {
      {"exit 0", 0},       {"exit 3", 3},  // xdg-open's "no desktop to open it with"
      {"exit 4", 4},       {"kill -KILL $$", 128 + SIGKILL},
      {"exec sleep 5", 0},  // still running: it started what it hands over to
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    write_file(bin / "xdg-open", std::string("#!/bin/sh\n") + c.script + "\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const auto start = std::chrono::steady_clock::now();
    const std::error_code error = desktop_->open_url("https://example.test/");
    // The launcher that sleeps for 5 seconds has to be left running: a call that waited for its
    // end would break this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    if (c.status == 0) {
      EXPECT_FALSE(error) << error.message();
    } else {
      // The codes have a category of their own, so the launcher's 3 isn't equal to the system
      // error numbered 3.
      EXPECT_EQ(error, std::error_code(c.status, launcher_category())) << error.message();
    }
  }
}

TEST_F(SystemDesktopTest, RandomBytesFillTheWholeBuffer) {
  std::array<std::uint8_t, 64> a{}, b{};
  ASSERT_FALSE(desktop_->random_bytes(a));
  ASSERT_FALSE(desktop_->random_bytes(b));
  // Two random 64-byte buffers are practically never equal, so a match would mean repeated or
  // missing output; the next check rules out a buffer left at zero.
  EXPECT_NE(a, b);
  EXPECT_NE(a, decltype(a){});
}

}  // namespace
}  // namespace vantrel::platform
