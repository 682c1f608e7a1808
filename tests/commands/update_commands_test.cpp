/*
 * Drives the update commands end to end: a client calls them over the studio bridge, and they
 * check, download and install from a feed served in the same process. One test follows a whole
 * update, with its progress events and the stop that must be answered before the restart. The
 * other walks through refusals that build on each other's state. Both judge the result by the
 * replies, the feed's restart count and what the installed program prints.
 */
#include "commands/update_commands.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "studio_bridge.hpp"
#include "support/update_feed.hpp"

namespace vantrel::commands {
namespace {

using testing::program_output;

constexpr std::string_view found_reply =
    R"({"version":"0.2.0","current":"0.1.0","notes":null,"date":"2031-12-09"})";

// The update commands over the bridge, against a feed on a local HTTPS server.
class UpdateCommandsTest : public ::testing::Test {
 protected:
  UpdateCommandsTest() { studio_.states().manage(feed_.updates()); }

  // Stands in for the audio control thread: answers the stop that comes
  // before the new program starts, and tells what it was asked.
  std::thread answer_stop(std::string& asked) {
    // The thread writes to the caller's string, so the caller must join it before reading that
    // string or letting it go. The wait ends after ten seconds, so a stop that never comes leaves
    // the string empty instead of hanging the join.
    return std::thread([this, &asked] {
      std::optional<app::AudioCommand> request;
      studio_.audio_requests().receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(10),
                                             request);
      if (!request) return;
      if (auto* stop = std::get_if<app::AudioCommand::Stop>(&request->request)) {
        // The count is read before the reply is sent, so 0 proves that the restart waits for the
        // answer.
        asked = fmt::format("stop, then {} restarts", feed_.restarts);
        stop->reply.send(std::optional<app::RecordedTake>());
      }
    });
  }

  testing::UpdateFeed feed_;
  // The script takes 21 bytes and the padding is one long shell comment, 100021 bytes in all:
  // large enough to download in several steps, yet still runnable.
  std::string package_ = "#!/bin/sh\necho 0.2.0\n" + std::string(100000, '#');
  StudioBridge studio_;
};

TEST_F(UpdateCommandsTest, ChecksAndInstallsWithProgressEvents) {
  feed_.serve("linux-x86_64", package_, package_);
  auto& client = studio_.start();
  const auto checked = client.call("update_check");
  EXPECT_EQ(checked.status, 200);
  EXPECT_EQ(checked.body, found_reply);

  auto events = studio_.events();
  std::string asked;
  // It must be listening while the install call blocks, because the install waits for the stop to
  // be answered.
  std::thread audio_thread = answer_stop(asked);
  const auto installed = client.call("update_install");
  audio_thread.join();
  EXPECT_EQ(asked, "stop, then 0 restarts");
  EXPECT_EQ(installed.status, 200);
  EXPECT_EQ(installed.body, "null");
  EXPECT_EQ(feed_.restarts, 1);
  EXPECT_EQ(program_output(feed_.program), "0.2.0\n");

  const auto progress = events->read(10000, std::chrono::milliseconds(500));
  ASSERT_GT(progress.size(), 1u);
  std::uint64_t last = 0;
  for (const std::string& event : progress) {
    // The number starts after the first colon, and stoull stops at the comma behind it.
    const std::uint64_t done = std::stoull(event.substr(event.find(':') + 1));
    EXPECT_GT(done, last) << event;
    EXPECT_EQ(event, fmt::format(R"({{"done":{},"total":{}}})", done, package_.size()));
    last = done;
  }
  EXPECT_EQ(last, package_.size());
}

TEST_F(UpdateCommandsTest, AnswersEachRefusalWithItsMessage) {
  auto& client = studio_.start();
  std::string tampered = package_;
  // Byte 30 lies in the padding after the 21 bytes of script, so only the signature can tell the
  // change.
  tampered[30] = '!';
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string command;
    long status;
    std::string body;
  };
  // The order matters, as all rows share one studio. The tampered install uses the update found by
  // the row before it, and the recording flag stays set in the last row, which shows that
  // exporting is reported first.
  const Case cases[] = {
      {"install before any check", [] {}, "update_install", 422, R"("Check for updates first.")"},
      {"a server error",
       [&] {
         feed_.server.route(std::string(app::update_path), {500, "oops"});
       },
       "update_check", 422,
       R"("Couldn't check for updates: the update server answered 500 for the update manifest")"},
      {"no package for this platform", [&] { feed_.serve("windows-x86_64", package_, package_); },
       "update_check", 200, "null"},
      {"notes kept whole", [&] { feed_.serve("linux-x86_64", tampered, package_, " New. "); }, "update_check",
       200, R"({"version":"0.2.0","current":"0.1.0","notes":" New. ","date":"2031-12-09"})"},
      {"a tampered byte", [] {}, "update_install", 422,
       R"("The update didn't download: the update's signature doesn't match the package")"},
      {"recording", [&] { studio_.audio().recording->store(true); }, "update_install", 422,
       R"("Stop recording first.")"},
      {"exporting", [&] { studio_.audio().exporting.store(true); }, "update_install", 422,
       R"("Wait for the export to finish.")"},
  };
  for (const Case& c : cases) {
    c.arrange();
    const auto reply = client.call(c.command);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.body, c.body) << c.what;
  }
  EXPECT_EQ(feed_.restarts, 0);
  EXPECT_EQ(program_output(feed_.program), "0.1.0\n");
}

}  // namespace
}  // namespace vantrel::commands
