// The sound commands over HTTP, served by the real audio control thread on
// the private JACK server, whose loopback ports make the cable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/audio_control.hpp"
#include "app/sound_devices.hpp"
#include "base/json_reader.hpp"
#include "studio_bridge.hpp"
#include "support/jack_server.hpp"

namespace vantrel::commands {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Ties a bridge to a real audio control thread, which takes the bridge's requests. The studio is
// held by pointer so that it can be destroyed at a chosen moment, ahead of the join.
class JackStudio {
 public:
  JackStudio() : studio_(std::make_unique<StudioBridge>()) {
    // Called for its effect: the server has to be running before the audio thread looks for sound
    // devices.
    vantrel::testing::JackServer::shared();
    app::AudioThreadSetup setup{studio_->root() / "Vantrel",
                                studio_->audio_shared(),
                                app::system_sound_devices(),
                                studio_->shared_desktop(),
                                {}};
    thread_ = app::start_audio_thread(std::move(studio_->audio_requests()), std::move(setup)).value();
  }
  // The thread ends once the bridge and the audio state are gone.
  ~JackStudio() {
    // The order matters. Joining first would wait for a thread that still has a bridge to serve,
    // and leaving it unjoined would end the program when the std::thread is destroyed.
    studio_.reset();
    if (thread_.joinable()) thread_.join();
  }
  StudioBridge& studio() { return *studio_; }

 private:
  std::unique_ptr<StudioBridge> studio_;
  std::thread thread_;
};

// Looks at top-level members only and gives -1 when the text doesn't parse, isn't an object or has
// no such number. Use it for values that can't be -1 themselves.
double number_at(const std::string& json, std::string_view key) {
  auto parsed = base::json::parse(json);
  if (!parsed || !parsed->is_object()) return -1.0;
  for (const auto& member : parsed->members()) {
    if (member.key == key && member.value.is_number()) return std::stod(member.value.text());
  }
  return -1.0;
}

// Walks one sound from start to stop and checks that commands which need it are refused with the
// same message before the start and after the stop.
TEST(JackSoundCommands, ListStartMeasureAndStopOverTheLoopback) {
  JackStudio jack;
  StudioBridge& studio = jack.studio();
  auto& client = studio.start();

  const auto listed = client.call("devices");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_THAT(listed.body, HasSubstr(R"("name":"loopback")"));
  EXPECT_THAT(listed.body, HasSubstr(R"("host":"WASAPI"})"));

  EXPECT_EQ(client.call("measure", R"({"laps":8})").body, R"("Start the sound first.")");
  const auto started = client.call("start", R"({"config":["loopback",0,"loopback",128]})");
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_THAT(started.body, StartsWith(R"({"path":"WASAPI","buffer":128,"reportedMs":)"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // While the bursts play, nothing may start the transport.
  vantrel::testing::HttpReply measured;
  // The measure call answers only when the bursts are over, so it needs its own thread and its own
  // client while the main one tries to record.
  std::thread measuring([&] {
    auto other = studio.another_client();
    measured = other.call("measure", R"({"laps":8})");
  });
  while (!studio.audio().measuring->load() && measured.status == 0) std::this_thread::yield();
  const auto refused = client.call("record", R"({"from":0,"countInBars":0,"latencyMs":0})");
  // Read after the record call has answered. If the measurement is still running now, it was
  // running throughout that call and the refusal is certain. If it has ended, either answer is
  // possible and the check is skipped.
  const bool still_measuring = studio.audio().measuring->load();
  measuring.join();
  if (still_measuring) {
    EXPECT_EQ(refused.body, R"("Wait for the measurement to finish.")");
  }

  ASSERT_EQ(measured.status, 200) << measured.body;
  EXPECT_THAT(measured.body, HasSubstr(R"("strayMs":[])"));
  // The loopback adds no delay of its own beyond the frames the status counts as held, so the
  // measured median must match them at 48000 frames a second: 480 frames would be 10 ms.
  const double held_ms = static_cast<double>(studio.audio().status->held_frames.load()) * 1000.0 / 48000.0;
  EXPECT_NEAR(number_at(measured.body, "medianMs"), held_ms, 1e-3);
  EXPECT_FALSE(studio.audio().measuring->load());

  // The extremes of a 64-bit frame number are accepted like any other position, so the transport
  // has to cope with them without overflowing.
  EXPECT_EQ(client.call("locate", R"({"frame":9223372036854775807})").body, "null");
  EXPECT_EQ(client.call("play", R"({"from":-9223372036854775808})").body, "null");
  EXPECT_EQ(client.call("halt").body, "null");
  EXPECT_EQ(client.call("stop").body, "null");
  EXPECT_EQ(client.call("locate", R"({"frame":0})").body, R"("Start the sound first.")");
}

// The server killed under a running sound and started again under its name:
// the listing, the stop and the next start all answer.
TEST(JackSoundCommands, EveryCommandAnswersAfterTheServerWentAwayUnderTheSound) {
  JackStudio jack;
  auto& client = jack.studio().start();
  const std::string config = R"({"config":["system",0,"system",128]})";
  ASSERT_EQ(client.call("start", config).status, 200);
  vantrel::testing::JackServer& server = vantrel::testing::JackServer::shared();
  server.kill_now();
  // Gives the running sound time to lose its server before a new one comes up under the same name.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.restart();

  // Asked before the stop, while the studio still holds a sound whose server is gone. Each call
  // has to return instead of waiting on the dead connection.
  EXPECT_EQ(client.call("devices").status, 200);
  EXPECT_EQ(client.call("stop").body, "null");
  EXPECT_THAT(client.call("devices").body, HasSubstr(R"("outputs":["system","loopback"])"));
  // Starting again with the same config shows that nothing of the lost connection stands in the
  // way.
  EXPECT_THAT(client.call("start", config).body, StartsWith(R"({"path":"WASAPI")"));
  EXPECT_EQ(client.call("stop").body, "null");
}

// Takes one project through its life on the audio control thread, starting from an empty list, so
// the test depends on a fresh root folder.
TEST(JackProjectCommands, ListCreateRenameAndCleanUpOnTheRealThread) {
  JackStudio jack;
  auto& client = jack.studio().start();
  EXPECT_EQ(client.call("projects").body, "[]");
  const auto created =
      client.call("new_project", R"({"project":{"name":"Riffs","bpm":120,"beats":4,"tracks":[]}})");
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_THAT(created.body, StartsWith(R"({"project":{"version":1,"name":"Riffs",)"));
  EXPECT_THAT(created.body, HasSubstr(R"("takes":{},"missing":[],)"));
  EXPECT_THAT(created.body, HasSubstr(R"("peakFrames":480,"recovered":[],)"
                                      R"("unused":{"files":0,"bytes":0,"bin":"the Trash"}})"));

  // The page takes over the name the project has now.
  EXPECT_EQ(client.call("rename_project", R"({"name":"  Riffs 2 "})").body, R"("Riffs 2")");
  const auto listed = client.call("projects");
  EXPECT_THAT(listed.body, StartsWith(R"([{"name":"Riffs 2","modified":)"));
  EXPECT_EQ(client.call("clean_up").body,
            R"({"files":0,"bytes":0,"failed":[],"unused":{"files":0,"bytes":0,"bin":"the Trash"}})");
  // A name of spaces alone is empty once trimmed, so it is refused as no name at all and not as a
  // project that can't be found.
  EXPECT_EQ(client.call("open_project", R"({"name":" "})").body, R"("A project needs a name.")");
}

}  // namespace
}  // namespace vantrel::commands
