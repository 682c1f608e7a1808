// The shared-mode route on a real JACK server: the private test server with
// its loopback ports, so what the route plays comes back to its input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

#include "devices/device_list.hpp"
#include "devices/route_fixtures.hpp"
#include "devices/server_period.hpp"
#include "devices/sound.hpp"
#include "engine/engine_messages.hpp"
#include "engine/latency_probe.hpp"
#include "platform/jack_audio_host.hpp"
#include "support/jack_server.hpp"

namespace vantrel::devices {
namespace {

using testing::JackServer;

// Input and output are the same pair of loopback ports, and the wished buffer is the period the
// server runs, so this route can have exactly what it asks for.
const Config loopback{"loopback", 0, "loopback", JackServer::period};

TEST(JackRoute, ListsThePhysicalPortsByClient) {
  // Brings up the server that these tests share. It comes before the host so that there is a
  // server to connect to.
  JackServer::shared();
  platform::JackAudioHost host;
  const DeviceList list = list_devices(host);
  // The "ASIO: JACK" entry comes before the JACK clients and is listed as an input alone. The
  // defaults are taken from the clients, not from this entry.
  EXPECT_EQ(list.inputs, (std::vector<DeviceEntry>{{"ASIO: JACK", 2}, {"system", 2}, {"loopback", 2}}));
  EXPECT_EQ(list.outputs, (std::vector<std::string>{"system", "loopback"}));
  EXPECT_EQ(list.default_input, "system");
  EXPECT_EQ(list.default_output, "system");
  EXPECT_EQ(list.host, "WASAPI");
}

TEST(JackRoute, RefusesAFixedPeriodOtherThanTheServersAndRunsOnItsOwn) {
  JackServer::shared();
  platform::JackAudioHost host;
  Config config = loopback;
  // The server's period is 128, so this wish can't be met. open_sound falls back to the server's
  // own period and leaves buffer empty, while the host's open_output, called directly below,
  // refuses the same size.
  config.buffer = 256;
  auto sound = open_sound(config, engine::make_audio_status(), layers_on(host));
  ASSERT_TRUE(sound.has_value()) << sound.error();
  EXPECT_EQ(sound->buffer, std::nullopt);
  const auto listed = host.devices();
  auto device = find_device(host, listed, "loopback", DeviceKind::output);
  ASSERT_TRUE(device.has_value());
  auto refused = host.open_output(
      *device, {2, 48000, 256, platform::SampleFormat::f32}, [](std::span<float>) {},
      [](const std::string&) {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the JACK server runs 128 frames a period, not 256");
  // The period is left open here, so the rate is the one thing that can be refused.
  auto other_rate = host.open_output(
      *device, {2, 44100, std::nullopt, platform::SampleFormat::f32}, [](std::span<float>) {},
      [](const std::string&) {});
  ASSERT_FALSE(other_rate.has_value());
  EXPECT_EQ(other_rate.error(), "the JACK server runs at 48000 Hz, not 44100 Hz");
}

TEST(JackRoute, PlaysAClipAndHearsTheSameSamplesBack) {
  JackServer::shared();
  platform::JackAudioHost host;
  auto status = engine::make_audio_status();
  // The click would be mixed into the output and come back in the recording, where the samples are
  // compared exactly.
  status->click_on.store(false);
  auto sound = open_sound(loopback, status, layers_on(host));
  ASSERT_TRUE(sound.has_value()) << sound.error();
  EXPECT_EQ(sound->buffer, std::optional<std::uint64_t>(JackServer::period));
  EXPECT_EQ(sound->path, "WASAPI");
  // Both clients settle (the input ring trimmed once, if at all) before the clip plays.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Dropouts from the settling are taken as the starting count; the check at the end looks for new
  // ones.
  const std::uint64_t settled = status->dropouts.load();

  std::vector<float> clip(12000);
  std::uint32_t seed = 12345;
  for (float& sample : clip) {
    // Unsigned arithmetic wraps at 2^32, so the noise is the same on every run. The upper 24 bits
    // divided by 2^24 fit a float exactly and, less 0.5, lie from -0.5 up to just under 0.5. With
    // noise, a lost, repeated or shifted sample shows as a mismatch.
    seed = seed * 1664525u + 1013904223u;
    sample = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  }
  // Must not be zero: the start of the clip is found below as the first sample that isn't silence.
  clip[0] = 0.25f;
  auto shared = std::make_shared<const std::vector<float>>(clip);
  const base::Frame length = static_cast<base::Frame>(clip.size());
  ASSERT_TRUE(send_engine_command(sound->handle,
                                  engine::EngineCommand::add_track(engine::new_audio_voice(
                                      1,
                                      std::make_unique<engine::ClipList>(engine::ClipList{{.samples = shared,
                                                                                           .start = 4800,
                                                                                           .length = length,
                                                                                           .offset = 4800,
                                                                                           .fade_in = 0,
                                                                                           .fade_out = 0}}),
                                      {})))
                  .has_value());
  // Room for twice the 24000 samples that are read, so the recording doesn't depend on how
  // promptly the test reads.
  auto [producer, consumer] = base::make_spsc_ring<float>(48000);
  ASSERT_TRUE(
      send_engine_command(sound->handle,
                          engine::EngineCommand::record(
                              0, 1, 0, 0, std::make_unique<engine::SampleProducer>(std::move(producer))))
          .has_value());
  const std::vector<float> heard = read_take(consumer, 24000);
  ASSERT_EQ(heard.size(), 24000u);

  const auto onset = std::find_if(heard.begin(), heard.end(), [](float v) { return v != 0.0f; });
  ASSERT_NE(onset, heard.end());
  const std::size_t at = static_cast<std::size_t>(onset - heard.begin());
  // Without this a late onset would make the comparison read past the end of what was heard.
  ASSERT_LE(at + clip.size(), heard.size());
  // A centred track at volume 1 plays each sample times the pan law's gain.
  const float gain = std::cos(0.7853982f) * 1.4142135f;
  for (std::size_t i = 0; i < clip.size(); ++i) ASSERT_EQ(heard[at + i], clip[i] * gain) << i;
  EXPECT_EQ(status->dropouts.load(), settled);
}

TEST(JackRoute, MeasuresTheLoopbacksRoundTrip) {
  JackServer::shared();
  platform::JackAudioHost host;
  auto status = engine::make_audio_status();
  auto sound = open_sound(loopback, status, layers_on(host));
  ASSERT_TRUE(sound.has_value()) << sound.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Taken before the measurement and compared after it: had the fill moved in between, the laps
  // would not all have the same length.
  const std::uint64_t held = status->held_frames.load();
  auto report = engine::measure_latency(*status, 8);
  ASSERT_TRUE(report.has_value()) << report.error();
  // A lap is the input ring's hold, the period the loopback takes included.
  // Each cycle brings one whole period to the ring, which starts to play at
  // one period and 64 frames, and is cut back to that above three periods and
  // 64 frames: where its fill settled at the start, it holds one of those
  // whole periods, or exactly one period and 64 frames after a cut. Both
  // clients run on one clock, so the fill stays and every lap is the same.
  constexpr std::uint32_t period = JackServer::period;
  // At a period of 128 a cut leaves 192 frames, which is 4 ms. The loop goes through 128, 256 and
  // 384: 128 is below the 192 needed to start, and the other two add 5.33 ms and 8 ms.
  std::vector<::testing::Matcher<float>> holds{::testing::FloatEq((period + 64.0f) / 48.0f)};
  for (std::uint32_t fill = period; fill <= 3 * period + 64; fill += period) {
    if (fill >= period + 64) holds.push_back(::testing::FloatEq(static_cast<float>(fill) / 48.0f));
  }
  EXPECT_EQ(status->held_frames.load(), held);
  EXPECT_THAT(report->median, ::testing::AnyOfArray(holds));
  // With one clock and a steady fill, a single lap that differs from the others is an error, even
  // if the median is right.
  EXPECT_THAT(report->laps, ::testing::Each(::testing::FloatEq(report->median)));
}

TEST(JackRoute, EveryRouteReportsThePeriodTheServerRuns) {
  JackServer::shared();
  // All three routes ask for 128 frames while the server runs 2048 or 8192, so a status that just
  // repeated the wish would fail.
  const std::vector<Config> routes{loopback, {"ASIO: JACK", 0, "", 128}, {"ASIO: JACK", 0, "loopback", 128}};
  for (const jack_nframes_t period : {2048u, 8192u}) {
    ServerPeriod running_at(period);
    ASSERT_TRUE(running_at.set());
    for (const Config& config : routes) {
      SCOPED_TRACE(::testing::Message() << period << " " << config.input << " to " << config.output);
      auto status = engine::make_audio_status();
      auto sound = open_sound(config, status, system_sound_layers());
      ASSERT_TRUE(sound.has_value()) << sound.error();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      // Both periods read 0 until the sound has reported them, and one period of 8192 frames takes
      // about 171 ms. At the deadline the loop gives up, and the checks below fail instead of the
      // test hanging.
      while ((status->in_period.load() == 0 || status->out_period.load() == 0) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_EQ(status->in_period.load(), period);
      EXPECT_EQ(status->out_period.load(), period);
    }
  }
}

TEST(JackRoute, ASoundOutlivesItsServerAndClosesWhenItDies) {
  JackServer& server = JackServer::shared();
  CapturedLog& log = CapturedLog::installed();
  // Throws away lines logged by earlier tests, so that the two warnings counted below come from
  // this sound.
  log.take();
  platform::JackAudioHost host;
  auto sound = open_sound(loopback, engine::make_audio_status(), layers_on(host));
  ASSERT_TRUE(sound.has_value()) << sound.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.kill_now();

  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The input and the output each log their own warning, in either order, so lines are gathered
  // until there are two or the time is up.
  while (lines.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    for (std::string& line : log.take()) lines.push_back(std::move(line));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith(
                         "WARN vtrl_device::portable input error: the JACK server stopped")));
  EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith(
                         "WARN vtrl_device::portable output error: the JACK server stopped")));

  std::promise<void> closed;
  std::future<void> done = closed.get_future();
  // Closing a sound whose server is dead could block. It is done on a thread of its own so that a
  // hang shows as a time-out here and doesn't stop the whole run. The promise is kept after the
  // old sound is gone, not when the closing begins.
  std::thread([&sound, closed = std::move(closed)]() mutable {
    *sound = Sound();
    closed.set_value();
  }).detach();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "closing hung";
  // The server is shared, so it has to run again for whatever test comes next.
  server.restart();
}

}  // namespace
}  // namespace vantrel::devices
