/*
 * Runs the update check and the install from end to end against a feed on this machine. A test
 * publishes a package, lets the check find it, then installs it; the found update stays in the
 * shared Updates object between the two steps, so an install needs a successful check before it.
 * Progress reports and the before-exit callback are recorded in the fixture. Whether the program
 * was really replaced is seen by running it and reading the version it prints.
 */
#include "app/updates.hpp"

#include <gtest/gtest.h>

#include "support/update_feed.hpp"

namespace vantrel::app {
namespace {

using testing::program_output;

// A script that prints its own version, so running the installed file tells the new program
// (0.2.0) from the one that was there before (0.1.0).
constexpr std::string_view new_program = "#!/bin/sh\necho 0.2.0\n";

// The update commands' work against a feed on a local HTTPS server.
class UpdatesTest : public ::testing::Test {
 protected:
  void serve(std::string_view platform = "linux-x86_64") {
    feed_.serve(platform, std::string(new_program), new_program);
  }

  // The running version is passed as 0.1.0, which makes the served 0.2.0 an update. The callback
  // only counts its calls, so the test process lives on.
  base::Result<std::optional<Update>> check() {
    return check_for_update(*updates_, "0.1.0", [this] { ++before_exit_calls_; });
  }

  base::Status install() {
    return install_update(*updates_, *audio_.audio,
                          [this](std::uint64_t done, std::optional<std::uint64_t> total) {
                            progress_.emplace_back(done, total);
                          });
  }

  // Members are initialised in the order they are declared: the feed must stay above updates_,
  // whose initialiser calls it.
  testing::UpdateFeed feed_;
  std::shared_ptr<Updates> updates_ = feed_.updates();
  AudioParts audio_ = make_audio_state();
  // Reports pile up over the installs of one test; nothing clears them in between.
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress_;
  int before_exit_calls_ = 0;
};

TEST_F(UpdatesTest, InstallsAGoodUpdateWithProgressInOrder) {
  // The script ends in a newline, so the padding forms a line of its own. Joined to the echo line
  // it would be printed along with the version.
  std::string package(new_program);
  package += std::string(200000, '#');  // a comment long enough to arrive in several pieces
  feed_.serve("linux-x86_64", package, package);
  auto found = check();
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.2.0");

  ASSERT_TRUE(install().has_value());
  ASSERT_GT(progress_.size(), 1u);
  // The total must be the same in each report and the done count must strictly grow, so a repeated
  // figure fails too.
  for (std::size_t i = 0; i < progress_.size(); ++i) {
    EXPECT_EQ(progress_[i].second, package.size());
    if (i > 0) {
      EXPECT_GT(progress_[i].first, progress_[i - 1].first);
    }
  }
  EXPECT_EQ(progress_.back().first, package.size());
  EXPECT_EQ(before_exit_calls_, 1);
  EXPECT_EQ(feed_.restarts, 1);
  EXPECT_EQ(program_output(feed_.program), "0.2.0\n");
  EXPECT_TRUE(std::filesystem::is_empty(feed_.downloads));
}

TEST_F(UpdatesTest, ReportsNoTotalWithoutALength) {
  serve();
  // Replaces only the package's route, after serve() has published the manifest. The false makes
  // the server send no length, so the client can't know a total.
  feed_.server.route("/vantrel-0.2.0", {200, std::string(new_program), false});
  ASSERT_TRUE(check().value().has_value());
  ASSERT_TRUE(install().has_value());
  ASSERT_FALSE(progress_.empty());
  for (const auto& [done, total] : progress_) EXPECT_FALSE(total.has_value());
  EXPECT_EQ(progress_.back().first, new_program.size());
}

TEST_F(UpdatesTest, EndsAStalledDownloadWithinTheTimeout) {
  serve();
  // The server sends 5 bytes of the package and then goes silent.
  feed_.server.route("/vantrel-0.2.0", {200, std::string(new_program), true, 5});
  ASSERT_TRUE(check().value().has_value());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(install().error(),
            "The update didn't download: the download stalled: nothing came for 2 seconds");
  // The 2 s time-out, not the server's own 10 s of silence.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(program_output(feed_.program), "0.1.0\n");
  EXPECT_EQ(feed_.restarts, 0);
}

TEST_F(UpdatesTest, EndsASlowFeedWithinItsLimits) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // With a 2 s time-out: the check ends within it, the package below
  // 1024 bytes a second over 4 s. A byte every 40 ms would take 10 s.
  const std::string body(250, ' ');
  struct Case {
    const char* what;
    bool package;  // else the manifest
    testing::Route route;
    const char* message;
    // An upper bound on the time taken: the limit named in the message (2 or 4 seconds) plus some
    // slack.
    seconds within;
  };
  const Case cases[] = {
      {"a manifest a byte at a time",
       false,
       {200, body, true, std::string::npos, milliseconds(40)},
       "Couldn't check for updates: the download took longer than 2 seconds",
       seconds(4)},
      {"a manifest that goes silent",
       false,
       {200, body, true, 5},
       "Couldn't check for updates: the download took longer than 2 seconds",
       seconds(4)},
      {"a package a byte at a time",
       true,
       {200, body, true, std::string::npos, milliseconds(40)},
       "The update didn't download: the download ran slower than 1024 bytes a second over 4 seconds",
       seconds(7)},
  };
  for (const Case& c : cases) {
    // Publishes a good feed again, since the case before may have broken the manifest route and
    // the package case needs a check that succeeds.
    serve();
    if (c.package) {
      ASSERT_TRUE(check().value().has_value()) << c.what;
    }
    // For a package case this comes after the check, so that only the download is slow.
    feed_.server.route(c.package ? "/vantrel-0.2.0" : std::string(update_path), c.route);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(c.package ? install().error() : check().error(), c.message) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.within) << c.what;
  }
  EXPECT_EQ(program_output(feed_.program), "0.1.0\n");
}

TEST_F(UpdatesTest, KeepsTheStoredUpdateWhenACheckFails) {
  serve();
  ASSERT_TRUE(check().value().has_value());

  feed_.server.route(std::string(update_path), {500, "oops"});
  EXPECT_EQ(check().error(),
            "Couldn't check for updates: the update server answered 500 for the update manifest");
  // The cut-off text is 12 characters long, so the parser runs out at column 13.
  feed_.server.route(std::string(update_path), {200, "{\"version\": "});
  EXPECT_EQ(
      check().error(),
      "Couldn't check for updates: the update manifest isn't valid: unexpected end of the text at line 1 "
      "column 13");
  // Neither failure has dropped the update found by the first check.
  ASSERT_TRUE(updates_->copy().has_value());

  // A manifest without a package for this platform counts as no update, and forgets the one found.
  serve("windows-x86_64");
  // The check itself succeeds here; it is the optional inside the result that is empty.
  EXPECT_FALSE(check().value().has_value());
  EXPECT_FALSE(updates_->copy().has_value());
  EXPECT_EQ(install().error(), "Check for updates first.");
}

TEST_F(UpdatesTest, RefusesAServerWhoseCertificateItCannotTrust) {
  serve();
  // Address and public key are the feed's own and only the fetch function is swapped, so the
  // certificate is what makes this check fail.
  Updates untrusting({feed_.server.url(update_path), feed_.signer.public_key(), true}, [this] {
    UpdaterSystem system = feed_.system();
    system.fetch = fetch_over_https({});  // the system's authorities only
    return base::Result<UpdaterSystem>(std::move(system));
  });
  const auto found = check_for_update(untrusting, "0.1.0", nullptr);
  ASSERT_FALSE(found.has_value());
  EXPECT_TRUE(found.error().starts_with("Couldn't check for updates: ")) << found.error();
  EXPECT_NE(found.error().find("certificate"), std::string::npos) << found.error();
}

TEST_F(UpdatesTest, RefusesToInstallWhileRecordingExportingOrInstalling) {
  serve();
  ASSERT_TRUE(check().value().has_value());
  audio_.audio->recording->store(true);
  EXPECT_EQ(install().error(), "Stop recording first.");
  // The recording flag is still set here, so this also fixes the order: with both flags set, the
  // export message wins.
  audio_.audio->exporting.store(true);
  EXPECT_EQ(install().error(), "Wait for the export to finish.");
  audio_.audio->recording->store(false);
  audio_.audio->exporting.store(false);

  // A recording that starts during the download stops the install after it.
  const auto recording_meanwhile = [this](std::uint64_t, std::optional<std::uint64_t>) {
    audio_.audio->recording->store(true);
  };
  // The flag is looked at again once the download is over, with a message of its own. The
  // downloaded file is removed all the same.
  EXPECT_EQ(install_update(*updates_, *audio_.audio, recording_meanwhile).error(),
            "The update is ready: stop recording, then install it.");
  EXPECT_TRUE(std::filesystem::is_empty(feed_.downloads));
  audio_.audio->recording->store(false);

  // Takes the install slot by hand, as a running install would; end_install() must give it back.
  ASSERT_TRUE(updates_->begin_install());  // an install runs
  EXPECT_EQ(install().error(), "An update is already being installed.");
  updates_->end_install();
  // The refused installs never got as far as downloading. The one that did reported to its own
  // callback.
  EXPECT_TRUE(progress_.empty());
  EXPECT_EQ(program_output(feed_.program), "0.1.0\n");
}

}  // namespace
}  // namespace vantrel::app
