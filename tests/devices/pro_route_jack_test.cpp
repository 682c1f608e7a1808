// The pro-driver routes on a real JACK server: the private test server with
// its loopback ports, so what the driver plays comes back to its input.
#include <jack/jack.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

#include "devices/asio_host.hpp"
#include "devices/exclusive_output.hpp"
#include "devices/route_fixtures.hpp"
#include "devices/server_period.hpp"
#include "engine/latency_probe.hpp"
#include "platform/alsa_exclusive_endpoint.hpp"
#include "platform/jack_pro_driver.hpp"
#include "support/jack_server.hpp"

namespace vantrel::devices {
namespace {

using testing::JackServer;

// A client of the test's own that wires the driver's ports to the loopback.
class Patchbay {
 public:
  Patchbay() {
    jack_status_t status{};
    client_ = jack_client_open("vantrel-test-patchbay", JackNoStartServer, &status);
  }
  ~Patchbay() {
    if (client_) jack_client_close(client_);
  }
  bool connect(const std::string& from, const std::string& to) {
    return client_ && jack_connect(client_, from.c_str(), to.c_str()) == 0;
  }
  // The driver's channel number of a physical capture port.
  std::uint64_t capture_channel(const std::string& port) const {
    std::uint64_t channel = 0;
    const char** names =
        jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput);
    for (const char** name = names; name && *name; ++name, ++channel) {
      if (port == *name) break;
    }
    if (names) jack_free(names);
    return channel;
  }

 private:
  jack_client_t* client_ = nullptr;
};

const std::string own(std::string_view port) {
  return std::string(platform::jack_pro_client_name) + ":" + std::string(port);
}

struct Running {
  std::shared_ptr<engine::AudioStatus> status;
  engine::EngineHandle handle;
  base::Result<AsioStart> start;
};

// The JACK driver recording the loopback's left capture port, its outputs
// played into the loopback.
Running start_on_loopback(Patchbay& patchbay) {
  Running running;
  running.status = engine::make_audio_status();
  running.status->click_on.store(false);
  const std::uint64_t channel = patchbay.capture_channel("loopback:capture_1");
  engine::reset_for_sound_start(*running.status, channel);
  auto made = engine::new_engine(running.status);
  running.handle = std::move(made.handle);
  running.start = start_asio(platform::jack_pro_driver_name, channel, JackServer::period, running.status,
                             std::move(made.engine), std::nullopt);
  if (running.start) {
    running.status->input_rate.store(48000);
    patchbay.connect(own("out_1"), "loopback:playback_1");
    patchbay.connect(own("out_2"), "loopback:playback_2");
  }
  return running;
}

std::vector<float> noise_clip(std::size_t length) {
  std::vector<float> clip(length);
  std::uint32_t seed = 777;
  for (float& sample : clip) {
    seed = seed * 1664525u + 1013904223u;
    sample = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  }
  clip[0] = 0.25f;
  return clip;
}

TEST(ProRouteJack, RunsAtTheServersRateAndPeriodWithItsLatencies) {
  JackServer::shared();
  Patchbay patchbay;
  Running running = start_on_loopback(patchbay);
  ASSERT_TRUE(running.start) << running.start.error();
  EXPECT_EQ(running.start->buffer, JackServer::period);
  // The server's capture and playback latencies: one period each in sync mode.
  EXPECT_EQ(running.start->input_ms, 128.0f / 48.0f);
  EXPECT_EQ(running.start->output_ms, 128.0f / 48.0f);
  EXPECT_EQ(running.status->channel_count.load(), 4u);
  stop_asio(std::move(running.start->context));

  // A wish the server doesn't run is answered with its own period.
  auto status = engine::make_audio_status();
  auto made = engine::new_engine(status);
  auto other =
      start_asio(platform::jack_pro_driver_name, 0, 256, status, std::move(made.engine), std::nullopt);
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->buffer, JackServer::period);
}

std::atomic<int> switches{0};
void count_switch(std::int32_t, std::int32_t) { switches.fetch_add(1); }
std::int32_t no_message(std::int32_t, std::int32_t, void*, double*) { return 0; }

TEST(ProRouteJack, NoBufferSwitchRunsOnceStopHasReturned) {
  JackServer::shared();
  const platform::ProCallbacks callbacks{.buffer_switch = count_switch,
                                         .sample_rate_did_change = [](double) {},
                                         .message = no_message,
                                         .buffer_switch_time_info = nullptr};
  auto driver = platform::make_jack_pro_driver();
  ASSERT_TRUE(driver->init(nullptr));
  std::vector<platform::ProBufferInfo> infos{{.is_input = 1, .channel = 0}, {.is_input = 0, .channel = 0}};
  ASSERT_EQ(driver->create_buffers(infos.data(), 2, JackServer::period, &callbacks), platform::pro_ok);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(driver->start(), platform::pro_ok);
    const int before = switches.load();
    while (switches.load() < before + 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(driver->stop(), platform::pro_ok);
    const int stopped = switches.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(switches.load(), stopped);
  }
  EXPECT_EQ(driver->dispose_buffers(), platform::pro_ok);
}

TEST(ProRouteJack, PlaysAClipAndHearsTheSameSamplesBack) {
  JackServer::shared();
  Patchbay patchbay;
  Running running = start_on_loopback(patchbay);
  ASSERT_TRUE(running.start) << running.start.error();
  const std::vector<float> clip = noise_clip(12000);
  auto shared = std::make_shared<const std::vector<float>>(clip);
  using C = engine::EngineCommand;
  ASSERT_TRUE(send_engine_command(running.handle,
                                  C::add_track(engine::new_audio_voice(
                                      1,
                                      std::make_unique<engine::ClipList>(engine::ClipList{{.samples = shared,
                                                                                           .start = 4800,
                                                                                           .length = 12000,
                                                                                           .offset = 4800,
                                                                                           .fade_in = 0,
                                                                                           .fade_out = 0}}),
                                      {}))));
  auto [producer, consumer] = base::make_spsc_ring<float>(48000);
  ASSERT_TRUE(send_engine_command(
      running.handle, C::record(0, 1, 0, 0, std::make_unique<engine::SampleProducer>(std::move(producer)))));
  const std::vector<float> heard = read_take(consumer, 24000);
  ASSERT_EQ(heard.size(), 24000u);
  const auto onset = std::find_if(heard.begin(), heard.end(), [](float v) { return v != 0.0f; });
  ASSERT_NE(onset, heard.end());
  const auto at = static_cast<std::size_t>(onset - heard.begin());
  ASSERT_LE(at + clip.size(), heard.size());
  const float gain = std::cos(0.7853982f) * 1.4142135f;  // a centred track at volume 1
  for (std::size_t i = 0; i < clip.size(); ++i) ASSERT_EQ(heard[at + i], clip[i] * gain) << i;
  stop_asio(std::move(running.start->context));
}

TEST(ProRouteJack, MeasuresTheLoopbacksRoundTrip) {
  JackServer::shared();
  Patchbay patchbay;
  Running running = start_on_loopback(patchbay);
  ASSERT_TRUE(running.start) << running.start.error();
  const auto report = engine::measure_latency(*running.status, 8);
  ASSERT_TRUE(report) << report.error();
  // The loopback hands a cycle's output to the next cycle's input: one period.
  // A lap is seen at the first sample that leaves the reference, one after
  // the returning lap begins.
  EXPECT_EQ(report->median, 129.0f / 48.0f);
  EXPECT_TRUE(report->strays.empty());
  stop_asio(std::move(running.start->context));
}

TEST(ProRouteJack, TheServerDyingUnderARunningSoundAsksForARestartAndStoppingReturns) {
  JackServer& server = JackServer::shared();
  auto patchbay = std::make_unique<Patchbay>();
  Running running = start_on_loopback(*patchbay);
  ASSERT_TRUE(running.start) << running.start.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(running.status->restart_requested.load());
  server.kill_now();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!running.status->restart_requested.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(running.status->restart_requested.load());

  std::promise<void> stopped;
  std::future<void> done = stopped.get_future();
  std::thread([context = std::move(running.start->context), stopped = std::move(stopped)]() mutable {
    stop_asio(std::move(context));
    stopped.set_value();
  }).detach();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "stopping hung";
  // A client of the dead server is closed before a new one starts.
  patchbay.reset();
  server.restart();
}

// The ALSA endpoint as a device whose shortest period is 3 ms (144 frames),
// which the JACK plugin can't run: its period setup answers with the nearest
// one it runs, and the output's retry takes that.
class ThreeMillisecondEndpoint final : public platform::ExclusiveEndpoint {
 public:
  explicit ThreeMillisecondEndpoint(std::unique_ptr<platform::ExclusiveEndpoint> alsa)
      : alsa_(std::move(alsa)) {}
  base::Result<std::uint32_t> minimum_period() override { return 144u; }
  bool supports(const platform::ExclusiveWaveFormat& format) override { return alsa_->supports(format); }
  platform::PeriodSetup set_period(const platform::ExclusiveWaveFormat& format,
                                   std::uint32_t frames) override {
    asked.push_back(frames);
    return alsa_->set_period(format, frames);
  }
  base::Result<std::uint32_t> period_frames() override { return alsa_->period_frames(); }
  platform::EndpointWait wait(std::chrono::milliseconds timeout) override { return alsa_->wait(timeout); }
  base::Status write(std::span<const std::byte> bytes, std::uint32_t frames) override {
    return alsa_->write(bytes, frames);
  }
  base::Result<std::uint32_t> stream_latency() override { return alsa_->stream_latency(); }
  base::Status start() override { return alsa_->start(); }
  void stop() override { alsa_->stop(); }

  static inline std::vector<std::uint32_t> asked;

 private:
  std::unique_ptr<platform::ExclusiveEndpoint> alsa_;
};

TEST(ExclusiveOutputJack, PlaysThroughAlsasJackPluginWithTheRingHeldNearItsTarget) {
  JackServer::shared();
  Patchbay patchbay;
  auto status = engine::make_audio_status();
  const std::uint64_t channel = patchbay.capture_channel("loopback:capture_1");
  engine::reset_for_sound_start(*status, channel);
  auto made = engine::new_engine(status);
  const std::vector<std::string> ports{"loopback:playback_1", "loopback:playback_2"};
  const platform::ExclusiveEndpointOpener opener =
      [](std::string_view identifier) -> base::Result<std::unique_ptr<platform::ExclusiveEndpoint>> {
    auto alsa = platform::open_alsa_exclusive_endpoint(identifier);
    if (!alsa) return base::fail(alsa.error());
    return std::make_unique<ThreeMillisecondEndpoint>(std::move(*alsa));
  };
  ThreeMillisecondEndpoint::asked.clear();
  auto started =
      start_asio_exclusive(platform::jack_pro_driver_name, channel, 128, status, std::move(made.engine),
                           "loopback", platform::jack_endpoint_identifier(ports), opener);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(ThreeMillisecondEndpoint::asked, (std::vector<std::uint32_t>{144, 128}));
  // The device period, the driver's period and 32 frames of ring, the three
  // periods ALSA holds beyond the first, and the driver's input latency.
  EXPECT_GE(started->reported_ms, (128.0f + 128.0f + 32.0f + 3.0f * 128.0f + 128.0f) / 48.0f);

  // Ten seconds show the steering as well as thirty: the two sides share
  // the server's clock, so once primed the fill only moves by the periods in
  // flight. A loaded machine may make the server miss a cycle now and then,
  // so the fill is judged over all readings, not by its worst one.
  const double target = 128.0 + 32.0 + 128.0;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<double> readings;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    readings.push_back(static_cast<double>(status->held_frames.load()));
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  EXPECT_EQ(status->out_period.load(), 128u);
  ASSERT_FALSE(readings.empty());
  const auto near = std::count_if(readings.begin(), readings.end(),
                                  [&](double held) { return std::fabs(held - target) <= 256.0; });
  EXPECT_GE(static_cast<double>(near), 0.95 * static_cast<double>(readings.size()));
  std::nth_element(readings.begin(), readings.begin() + static_cast<std::ptrdiff_t>(readings.size() / 2),
                   readings.end());
  EXPECT_NEAR(readings[readings.size() / 2], target, 128.0);
  stop_asio(std::move(started->asio.context));
  started->output = {};
}

TEST(ExclusiveOutputJack, PlaysTheProbesBurstBackAtEveryServerPeriod) {
  // On JACK the server's period is the driver's and the output's alike, and
  // the ring must hold twice the fill the output primes at.
  JackServer::shared();
  for (const jack_nframes_t period : {2048u, 4096u, 8192u}) {
    SCOPED_TRACE(period);
    ServerPeriod running_at(period);
    ASSERT_TRUE(running_at.set());
    Patchbay patchbay;
    auto status = engine::make_audio_status();
    status->click_on.store(false);
    const std::uint64_t channel = patchbay.capture_channel("loopback:capture_1");
    engine::reset_for_sound_start(*status, channel);
    auto made = engine::new_engine(status);
    const std::vector<std::string> ports{"loopback:playback_1", "loopback:playback_2"};
    auto started = start_asio_exclusive(
        platform::jack_pro_driver_name, channel, 128, status, std::move(made.engine), "loopback",
        platform::jack_endpoint_identifier(ports), platform::alsa_exclusive_endpoint_opener());
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->asio.buffer, period);

    // The input hears nothing but the burst coming back; the fill never
    // reaches what the ring holds, so the driver never drops a frame.
    std::uint64_t most_held = 0;
    auto watch = [&](std::chrono::milliseconds span, auto until) {
      const auto end = std::chrono::steady_clock::now() + span;
      while (!until() && std::chrono::steady_clock::now() < end) {
        most_held = std::max(most_held, status->held_frames.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    };
    watch(std::chrono::milliseconds(500), [] { return false; });
    status->in_peak.store(0.0f);
    status->probe.burst_request.store(true);
    watch(std::chrono::seconds(5), [&] { return status->in_peak.load() >= 0.25f; });
    EXPECT_GE(status->in_peak.load(), 0.25f);
    EXPECT_LT(most_held, exclusive_ring_frames(period, period));
    stop_asio(std::move(started->asio.context));
    started->output = {};
  }
}

}  // namespace
}  // namespace vantrel::devices
