/*
 * Runs the updater from check through download to install against a fake fetch that serves a
 * manifest and a package from a table, with no network. The programs are small shell scripts that
 * print their version, so running the installed file shows which one is in place. The fixture
 * signs packages with a test key, records the restart instead of performing it, and gives the
 * updater a download root of its own, where leftovers can be seen. The last test runs the real
 * restart in a forked child.
 */
#include "app/updater.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/file_bytes.hpp"
#include "support/temp_folder.hpp"
#include "support/update_feed.hpp"

namespace vantrel::app {
namespace {

using testing::program_output;
using testing::UpdateSigner;

// Both scripts print their version and then their arguments, so the output tells an old program
// from a new one. Each is 26 bytes long, which the progress figures below rely on.
constexpr std::string_view old_program = "#!/bin/sh\necho 0.1.0 \"$@\"\n";
constexpr std::string_view new_program = "#!/bin/sh\necho 0.2.0 \"$@\"\n";
// The signed comment holds fields separated by tabs. The version must match the manifest's and the
// platform must be this one, so tests vary those two to provoke a refusal.
constexpr std::string_view good_comment = "timestamp:1741168800\tversion:0.2.0\tplatform:linux-x86_64";
const std::string manifest_url = "https://updates.test/download/recorder/update";
const std::string package_url = "https://updates.test/vantrel-0.2.0";

// One scripted response. The body arrives in pieces of piece_size bytes, which must not be zero or
// the loop that sends them would never advance.
struct Answer {
  std::uint16_t status = 200;
  std::string body;
  bool announce_length = true;
  std::size_t piece_size = 8;
  bool too_slow = false;  // after the body the transport gives up, naming the limits it was given
};

Answer ok(std::string body, bool announce_length = true, std::size_t piece_size = 8, bool too_slow = false) {
  return Answer{200, std::move(body), announce_length, piece_size, too_slow};
}

Answer status(std::uint16_t code) { return Answer{code, "oops", true, 8, false}; }

// Puts the limits into the error text, so a test that expects this message also checks which
// limits the updater asked for.
std::string gave_up(const platform::StreamLimits& limits) {
  return fmt::format("gave up: stall {} ms, whole {} ms, floor {} bytes a second over {} ms",
                     limits.stall.count(), limits.whole.count(), limits.floor_bytes_per_second,
                     limits.floor_window.count());
}

// Answers each address from a table, the body in small pieces.
Fetch fake_fetch(const std::map<std::string, Answer>& answers) {
  // The table is captured by value, because the returned function is used long after the caller's
  // map is gone.
  return [answers](const std::string& url, const platform::StreamLimits& limits,
                   const FetchCallbacks& callbacks) -> base::Status {
    const auto found = answers.find(url);
    if (found == answers.end()) return base::fail("couldn't connect to the server");
    const Answer& answer = found->second;
    FetchStart head{answer.status, std::nullopt};
    // Without an announced length the updater can't know the size up front and has to count what
    // arrives.
    if (answer.announce_length) head.length = answer.body.size();
    // A failure from a callback ends the transfer at once and becomes its result. This is how the
    // updater can break off a response it doesn't want.
    if (auto s = callbacks.start(head); !s) return s;
    // A body of 26 bytes in pieces of 8 gives pieces of 8, 8, 8 and 2; an empty body gives none.
    for (std::size_t at = 0; at < answer.body.size(); at += answer.piece_size) {
      if (auto s = callbacks.piece(std::string_view(answer.body).substr(at, answer.piece_size)); !s) return s;
    }
    if (answer.too_slow) return base::fail(gave_up(limits));
    return {};
  };
}

// Builds a manifest with a single platform entry that points at package_url. Doubled braces come
// out as single ones in the format string. The values are inserted without escaping, so they must
// hold no quotes or backslashes.
std::string manifest(std::string_view version, std::string_view signature,
                     std::string_view platform = "linux-x86_64") {
  return fmt::format(R"({{"version": "{}", "notes": "New.", "date": "2025-03-05T10:00:00Z",
    "platforms": {{"{}": {{"url": "{}", "signature": "{}"}}}}}})",
                     version, platform, package_url, signature);
}

// What the fake restart was called with; called tells a restart from none at all.
struct Restart {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  bool called = false;
};

// Gives each test a program on disk, an empty download root and a signing key. Updaters made here
// hold callbacks into the fixture, so they must not be used after it is gone.
class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() {
    testing::write_file(program_, old_program);
    // The tests run this file, so it has to be executable.
    std::filesystem::permissions(program_, std::filesystem::perms(0755));
    std::filesystem::create_directories(downloads_);
  }

  // Makes an updater that runs as version 0.1.0 with a time-out of 30 s. The fixture's signer uses
  // the test key, which Updater::make refuses unless trust_test_key is set.
  std::shared_ptr<const Updater> updater(std::map<std::string, Answer> answers, bool trust_test_key = true) {
    UpdaterSystem system;
    system.fetch = fake_fetch(answers);
    system.current_version = "0.1.0";
    // The path is taken when the updater is made, so a test that wants another program must change
    // program_ first.
    system.program = program_;
    system.arguments = {"vantrel", "--project", "Song"};
    system.download_root = downloads_;
    // Returns success without replacing the process, so install comes back to the test, which can
    // then look at the result.
    system.restart = [this](const std::filesystem::path& p, const std::vector<std::string>& a) {
      restart_ = {p, a, true};
      return base::Status{};
    };
    auto made = Updater::make({manifest_url, signer_.public_key(), trust_test_key}, std::move(system),
                              std::chrono::seconds(30), [this] { ++before_exit_calls_; });
    EXPECT_TRUE(made.has_value()) << made.error();
    return *made;
  }

  // Serves a manifest and a package that agree by default. The signature is passed in separately
  // from the package, so a test can make the two disagree.
  std::shared_ptr<const Updater> serving(std::string signature,
                                         std::string package = std::string(new_program),
                                         std::string version = "0.2.0") {
    return updater({{manifest_url, ok(manifest(version, signature))}, {package_url, ok(std::move(package))}});
  }

  // True while anything is left in the download root; a finished download must clean up whether it
  // succeeded or failed.
  bool downloads_left() const { return !std::filesystem::is_empty(downloads_); }

  // Must stay ahead of program_ and downloads_, whose initializers use it.
  testing::TempFolder folder_;
  std::filesystem::path program_ = folder_ / "bin/vantrel";
  std::filesystem::path downloads_ = folder_ / "tmp";
  UpdateSigner signer_;
  Restart restart_;
  int before_exit_calls_ = 0;
};

TEST_F(UpdaterTest, ChecksForANewerVersionForThisPlatform) {
  const std::string signature = signer_.sign(new_program, good_comment);
  struct Case {
    const char* what;
    Answer answer;
    const char* found_version;  // nullptr: none
    const char* failure;        // nullptr: the check succeeds
    bool no_package = false;
  };
  // A pre-release sorts before its release, so 0.1.0-rc.1 is older than 0.1.0. The malformed text
  // is 19 characters long, hence an end at column 20. Of the two manifests past the cap, the first
  // gives its size away in the announced length, while the second must be caught by counting; its
  // larger pieces keep that to at most 257 calls instead of over 130,000.
  const Case cases[] = {
      {"a newer version", ok(manifest("0.2.0", signature)), "0.2.0", nullptr},
      {"an equal version", ok(manifest("0.1.0", signature)), nullptr, nullptr},
      {"an older version", ok(manifest("0.0.9", signature)), nullptr, nullptr},
      {"a pre-release of this version", ok(manifest("0.1.0-rc.1", signature)), nullptr, nullptr},
      {"no entry for this platform", ok(manifest("0.2.0", signature, "windows-x86_64")), nullptr,
       "the update manifest has no package for linux-x86_64", true},
      {"malformed JSON", ok("{\"version\": \"0.2.0\""), nullptr,
       "the update manifest isn't valid: unexpected end of the text at line 1 column 20"},
      {"HTTP 500", status(500), nullptr, "the update server answered 500 for the update manifest"},
      {"a manifest past its cap", ok(std::string(max_manifest_bytes + 1, ' ')), nullptr,
       "the update manifest is larger than 1 MiB"},
      {"a manifest past its cap, unannounced", ok(std::string(max_manifest_bytes + 1, ' '), false, 4096),
       nullptr, "the update manifest is larger than 1 MiB"},
      // The whole check ends within the updater's time-out (30 s here).
      {"a server too slow", ok("{", true, 8, true), nullptr,
       "gave up: stall 0 ms, whole 30000 ms, floor 0 bytes a second over 0 ms"},
  };
  for (const Case& c : cases) {
    // A check has three outcomes: an error, success with an update, and success with an empty
    // optional when nothing newer is offered.
    const auto found = updater({{manifest_url, c.answer}})->check();
    if (c.failure != nullptr) {
      ASSERT_FALSE(found.has_value()) << c.what;
      EXPECT_EQ(found.error().message, c.failure) << c.what;
      // This flag sets the missing platform apart from the other failures, so it must stay false
      // for them.
      EXPECT_EQ(found.error().no_package_for_system, c.no_package) << c.what;
    } else if (c.found_version != nullptr) {
      ASSERT_TRUE(found.has_value() && found->has_value()) << c.what;
      EXPECT_EQ((*found)->version, c.found_version);
      EXPECT_EQ((*found)->notes, "New.");
      EXPECT_EQ((*found)->package.url, package_url);
    } else {
      ASSERT_TRUE(found.has_value()) << c.what << ": " << found.error().message;
      EXPECT_FALSE(found->has_value()) << c.what;
    }
  }
}

TEST_F(UpdaterTest, InstallsAVerifiedPackageOverTheProgramAndStartsIt) {
  // The first value() throws if the check failed and the second if it found nothing, which ends
  // the test. The update holds its own pointer to the updater, which keeps it alive after the
  // temporary from serving is gone.
  const auto update = serving(signer_.sign(new_program, good_comment))->check().value().value();
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
  auto package = update.updater->download(
      update,
      [&](std::uint64_t done, std::optional<std::uint64_t> total) { progress.emplace_back(done, total); });
  ASSERT_TRUE(package.has_value()) << package.error();
  // The package is handed back in memory, so its folder is already gone before the install.
  EXPECT_FALSE(downloads_left());
  ASSERT_EQ(progress.size(), 4u);  // 26 bytes in pieces of 8
  for (std::size_t i = 0; i < progress.size(); ++i) {
    // Gives 8, 16, 24 and then 26, since the smaller of 32 and the size is taken.
    EXPECT_EQ(progress[i].first, std::min<std::uint64_t>(8 * (i + 1), new_program.size()));
    EXPECT_EQ(progress[i].second, new_program.size());
  }
  EXPECT_EQ(program_output(program_, "--check"), "0.1.0 --check\n");  // nothing changes before the install

  // The folder is checked before installing, because the new program has to be written there.
  ASSERT_TRUE(update.updater->check_program_folder().has_value());
  ASSERT_TRUE(update.updater->install(*package).has_value());
  EXPECT_EQ(before_exit_calls_, 1);
  ASSERT_TRUE(restart_.called);
  EXPECT_EQ(restart_.program, program_);
  EXPECT_EQ(restart_.arguments, (std::vector<std::string>{"vantrel", "--project", "Song"}));
  EXPECT_EQ(program_output(program_, "--check"), "0.2.0 --check\n");
  EXPECT_EQ(std::filesystem::status(program_).permissions(), std::filesystem::perms(0755));
  // The program must be the one entry in its folder: an install leaves no temporary or backup file
  // beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(program_.parent_path()), {}), 1);
}

TEST_F(UpdaterTest, DownloadsIntoAPrivateFolderAndKeepsTheBytesItVerified) {
  const auto update = serving(signer_.sign(new_program, good_comment))->check().value().value();
  // When the last piece is in: what the download root holds, then a
  // stranger's file put in the package's place.
  std::vector<std::pair<std::string, std::filesystem::perms>> seen;
  // Runs inside the download, at the last progress call, while the folder still exists. Earlier
  // calls return at once because done differs from total.
  const auto look_and_swap = [&](std::uint64_t done, std::optional<std::uint64_t> total) {
    if (done != total) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(downloads_)) {
      std::string name = std::filesystem::relative(entry.path(), downloads_).string();
      // The end of the folder's name varies from run to run, so a prefix of the same length is
      // replaced by a fixed word. The package inside then reads folder/package.
      name.replace(0, std::string_view("vantrel-update-XXXXXX").size(), "folder");
      seen.emplace_back(name, entry.symlink_status().permissions());
    }
    // The download root holds a single folder at this point, so the first entry is the right one.
    const auto package = std::filesystem::directory_iterator(downloads_)->path() / "package";
    testing::write_file(package.string() + ".swap", old_program);
    // Renaming puts another file under the package's name and leaves the one already open
    // untouched. A download that read its package again by path would now get the old program.
    std::filesystem::rename(package.string() + ".swap", package);
  };
  const auto package = update.updater->download(update, look_and_swap);
  ASSERT_TRUE(package.has_value()) << package.error();
  const std::pair<std::string, std::filesystem::perms> expected[] = {
      {"folder", std::filesystem::perms(0700)},
      {"folder/package", std::filesystem::perms(0600)},
  };
  EXPECT_EQ(seen, (std::vector(std::begin(expected), std::end(expected))));
  // The bytes are still the signed ones, so the swap on disk had no effect on the result.
  EXPECT_EQ(package->bytes, new_program);
  EXPECT_FALSE(downloads_left());
}

TEST_F(UpdaterTest, RefusesAPackageThatIsNotTheSignedUpdate) {
  std::string tampered(new_program);
  // Replaces the space after the version number. The length stays 26, so nothing but the content
  // gives the change away.
  tampered[20] = '9';
  // The eight bytes are the key's id, and the message below prints them in reverse order, as
  // 0807060504030201.
  const UpdateSigner other({1, 2, 3, 4, 5, 6, 7, 8});
  std::string comment_changed = signer_.signature_file(new_program, good_comment);
  // Both texts are 14 characters long, so the rest of the signature file stays as it was signed.
  comment_changed.replace(comment_changed.find("platform:linux"), 14, "platform:LINUX");
  // Signs the right bytes with a comment of the caller's choice, so both signatures hold and just
  // the comment's fields can cause the refusal.
  const auto signed_as = [&](std::string_view comment) { return signer_.sign(new_program, comment); };
  struct Case {
    const char* what;
    std::shared_ptr<const Updater> updater;
    const char* message;
  };
  // Each case spoils one thing and expects the message for it, so a check that was dropped or
  // confused with another shows up here.
  const Case cases[] = {
      {"a tampered byte", serving(signed_as(good_comment), tampered),
       "the update's signature doesn't match the package"},
      {"another key", serving(other.sign(new_program, good_comment)),
       "the update is signed by another key (0807060504030201), not by the update key (747365746C727476)"},
      {"a tampered trusted comment", serving(testing::base64(comment_changed)),
       "the update's trusted comment doesn't match its signature"},
      {"an older signed version", serving(signed_as("version:0.0.9\tplatform:linux-x86_64")),
       "the update is signed as version \"0.0.9\", not as the manifest's 0.2.0"},
      {"no signed version", serving(signed_as("timestamp:1741168800\tplatform:linux-x86_64")),
       "the update is signed as version \"\", not as the manifest's 0.2.0"},
      {"another signed platform", serving(signed_as("version:0.2.0\tplatform:windows-x86_64")),
       "the update is signed for the platform \"windows-x86_64\", not for linux-x86_64"},
      {"an unreadable signature", serving("bm90IGEgc2lnbmF0dXJl"),
       "the update's signature isn't in minisign's form"},
      {"a package past its cap", serving(signed_as(good_comment), std::string(max_package_bytes + 1, 'x')),
       "the update package is larger than 256 MiB"},
  };
  for (const Case& c : cases) {
    // The check succeeds even for these packages, because the signature is examined in the
    // download.
    const auto update = c.updater->check().value().value();
    // A null progress callback is allowed.
    const auto package = update.updater->download(update, nullptr);
    ASSERT_FALSE(package.has_value()) << c.what;
    EXPECT_EQ(package.error(), c.message) << c.what;
    EXPECT_FALSE(downloads_left()) << c.what;
  }
  EXPECT_EQ(program_output(program_, "--check"), "0.1.0 --check\n");
}

TEST_F(UpdaterTest, RefusesASignedVersionNoNewerThanTheRunningOne) {
  // A stale record of an update: its signed version is the running one.
  const auto updater = serving(signer_.sign(new_program, "version:0.1.0\tplatform:linux-x86_64"));
  // Built by hand because check() offers no update whose version equals the running one. The
  // signature, the signed version and the platform all agree, so the comparison with the running
  // version is what is left to refuse it.
  Update update{"0.1.0",
                std::nullopt,
                std::nullopt,
                {package_url, signer_.sign(new_program, "version:0.1.0\tplatform:linux-x86_64")},
                updater};
  EXPECT_EQ(updater->download(update, nullptr).error(),
            "the update's version 0.1.0 isn't newer than this one (0.1.0)");
}

TEST_F(UpdaterTest, DownloadFailuresEndWithTheirMessage) {
  const std::string signature = signer_.sign(new_program, good_comment);
  struct Case {
    const char* what;
    Answer package;
    // A null message means that the download must fail but its wording isn't compared.
    const char* message;
  };
  // The cut-off body holds the first 10 of 26 bytes and is announced as 10, so its length agrees
  // with the header and the shortage has to be noticed in another way.
  const Case cases[] = {
      {"HTTP 500", status(500), "the update server answered 500 for the update package"},
      // No byte for the time-out, or under 1 KiB a second over twice the time-out.
      {"a server too slow", ok("#!/bin", false, 8, true),
       "gave up: stall 30000 ms, whole 0 ms, floor 1024 bytes a second over 60000 ms"},
      {"a cut-off body", ok(std::string(new_program.substr(0, 10))), nullptr},
  };
  for (const Case& c : cases) {
    Answer cut = c.package;
    const auto u = updater({{manifest_url, ok(manifest("0.2.0", signature))}, {package_url, cut}});
    const auto update = u->check().value().value();
    const auto package = u->download(update, nullptr);
    ASSERT_FALSE(package.has_value()) << c.what;
    if (c.message != nullptr) {
      EXPECT_EQ(package.error(), c.message) << c.what;
    }
    EXPECT_FALSE(downloads_left()) << c.what;
  }
}

TEST_F(UpdaterTest, ReportsNoTotalWhenTheServerAnnouncesNoLength) {
  const auto u = updater({{manifest_url, ok(manifest("0.2.0", signer_.sign(new_program, good_comment)))},
                          {package_url, ok(std::string(new_program), false)}});
  const auto update = u->check().value().value();
  std::vector<std::uint64_t> done;
  ASSERT_TRUE(u->download(update, [&](std::uint64_t d, std::optional<std::uint64_t> total) {
                 EXPECT_FALSE(total.has_value());
                 done.push_back(d);
               }).has_value());
  // Progress is still reported after each piece, counted from the bytes received.
  EXPECT_EQ(done, (std::vector<std::uint64_t>{8, 16, 24, 26}));
}

TEST_F(UpdaterTest, RefusesAProgramFolderItCannotWrite) {
  program_ = "/proc/vantrel";  // no new file can be made there, whoever runs the test
  // Made after program_ was changed, since the updater takes the path when it is made.
  const auto u = serving(signer_.sign(new_program, good_comment));
  EXPECT_EQ(
      u->check_program_folder().error(),
      "the program's folder /proc can't be written to (No such file or directory); update this copy the way "
      "it was installed");
}

TEST_F(UpdaterTest, RefusesAConfigurationItCannotUse) {
  // No fetch is set: Updater::make judges the address and the key without contacting a server.
  UpdaterSystem system;
  system.current_version = "0.1.0";
  EXPECT_EQ(Updater::make({"http://updates.test/u", signer_.public_key(), true}, system, {}, nullptr).error(),
            "the update endpoint http://updates.test/u isn't an https address");
  EXPECT_EQ(Updater::make({manifest_url, "", true}, system, {}, nullptr).error(),
            "this build has no update key");
  EXPECT_EQ(Updater::make({manifest_url, "bm8ga2V5", true}, system, {}, nullptr).error(),
            "the update key isn't a minisign public key");
  EXPECT_EQ(Updater::make({manifest_url, signer_.public_key(), false}, system, {}, nullptr).error(),
            "the update key is the test key, which a release build doesn't trust");
  // With the same false flag another key is accepted, so the refusal above concerns the test key
  // itself.
  const UpdateSigner release_signer({1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_TRUE(
      Updater::make({manifest_url, release_signer.public_key(), false}, system, {}, nullptr).has_value());
}

TEST(RestartProgram, StartsTheProgramWithTheArgumentsAndNoInheritedDescriptors) {
  testing::TempFolder folder;
  const auto program = folder / "vantrel";
  // Prints its arguments, then a second line if descriptor 7 is open in the new process. The
  // comparison at the end fails on that extra line.
  testing::write_file(program,
                      "#!/bin/sh\necho \"0.2.0 $*\"\n[ -e /proc/$$/fd/7 ] && echo \"fd 7 leaked\"\nexit 0\n");
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // A successful restart replaces the process that calls it, so it runs in a child. If it returns,
  // the child exits with 127.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 7);  // inherited unless the restart closes it
    (void)restart_program(program, {"vantrel", "--project", "Song"});
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[256];
  // Reads until the end of the pipe, which comes once the write ends are closed: the parent closes
  // its own above, and the child's go when it exits.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A status of 0 comes from the script's own exit, which shows that the restart took place.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The first argument becomes the program's own name, so the script doesn't print it.
  EXPECT_EQ(text, "0.2.0 --project Song\n");
}

}  // namespace
}  // namespace vantrel::app
