#include "engine/latency_probe.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine.hpp"
#include "engine/float_mode.hpp"

namespace vantrel::engine {
namespace {

// A running sound with a loopback cable, shaped like a route: each pass of
// the device thread takes one block of input from the cable (probing every
// sample), renders the engine (which passes the input through while
// measuring), adds the probe's burst, clamps, and sends the block into the
// cable with a known delay. The cable can be missing, too loud, noisy, or
// pick up a stray echo on every other burst.
struct Cable {
  std::size_t delay = 480;  // samples, at least one block; 0 means no cable
  float gain = 1.0f;
  float noise = 0.0f;           // peak of uniform noise on the input
  std::size_t stray_delay = 0;  // when set, every other burst comes back again this much later
  std::uint32_t rate = 48000;   // the input's rate
};

class LoopbackRig {
 public:
  explicit LoopbackRig(Cable cable) : cable_(cable), status_(make_audio_status()) {
    status_->input_rate.store(cable.rate);
    device_ = std::thread([this] { run(); });
  }
  ~LoopbackRig() {
    stop_.store(true);
    device_.join();
  }

  AudioStatus& status() { return *status_; }

 private:
  static constexpr std::size_t block = 64;

  void run() {
    ScopedFloatMode float_mode;
    auto made = new_engine(status_);
    auto detector = new_probe_detector();
    ProbeBurst burst;
    const std::size_t line = 8192;
    std::vector<float> sent(line, 0.0f);   // the output, as the cable carries it
    std::vector<float> stray(line, 0.0f);  // what reaches the input besides the cable
    std::vector<float> input(block), left(block), right(block);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> hiss(-cable_.noise, cable_.noise);
    std::uint64_t start = 0;
    std::size_t bursts = 0;
    bool bursting = false;
    while (!stop_.load()) {
      for (std::size_t i = 0; i < block; ++i) {
        const std::uint64_t n = start + i;
        float x = cable_.noise > 0.0f ? hiss(random) : 0.0f;
        if (cable_.delay > 0 && n >= cable_.delay) x += cable_.gain * sent[(n - cable_.delay) % line];
        x += std::exchange(stray[n % line], 0.0f);
        input[i] = x;
        probe_sample(*detector, status_->probe, x);
      }
      render(*made.engine, input, left, right);
      for (std::size_t i = 0; i < block; ++i) {
        const std::uint64_t n = start + i;
        const float b = burst.next(status_->probe);
        if (b != 0.0f && !bursting) ++bursts;
        bursting = b != 0.0f;
        if (cable_.stray_delay > 0 && bursts % 2 == 0 && bursting) {
          stray[(n + cable_.delay + cable_.stray_delay) % line] += cable_.gain * b;
        }
        sent[n % line] = std::fmax(std::fmin(left[i] + b, 1.0f), -1.0f);
      }
      start += block;
      std::this_thread::sleep_for(std::chrono::microseconds(1000));
    }
  }

  Cable cable_;
  std::shared_ptr<AudioStatus> status_;
  std::atomic<bool> stop_{false};
  std::thread device_;
};

TEST(LatencyMeasurement, GivesTheCablesDelayExactly) {
  struct Case {
    std::size_t delay;
    float gain;
    float noise;
    std::uint32_t rate;
  };
  const Case cases[] = {{480, 1.0f, 0.0f, 48000},
                        {256, 0.5f, 0.0f, 48000},
                        {1500, 1.6f, 0.0f, 48000},
                        {441, 1.0f, 0.0f, 44100},
                        {960, 0.8f, 0.0f, 96000}};
  for (const auto& c : cases) {
    LoopbackRig rig(Cable{.delay = c.delay, .gain = c.gain, .noise = c.noise, .rate = c.rate});
    rig.status().passthrough_gain.store(0.7f);
    const auto report = measure_latency(rig.status(), 3);
    ASSERT_TRUE(report.has_value()) << c.delay << ": " << report.error();
    // The laps are counted in input samples, at the input's own rate.
    const float expected = static_cast<float>(static_cast<double>(c.delay) / c.rate * 1000.0);
    EXPECT_THAT(report->laps, ::testing::ElementsAre(expected, expected, expected)) << c.delay;
    EXPECT_EQ(report->median, expected);
    EXPECT_TRUE(report->strays.empty());
    EXPECT_NEAR(report->cable_gain, c.gain, 0.01f);
    // Everything the measurement switched goes back.
    EXPECT_FALSE(rig.status().probe.measuring.load());
    EXPECT_EQ(rig.status().probe.stage.load(), 0);
    EXPECT_FALSE(rig.status().probe.burst_request.load());
    EXPECT_EQ(rig.status().passthrough_gain.load(), 0.7f);
  }
}

TEST(LatencyMeasurement, FailsWithTheMessageThatNamesWhatIsWrong) {
  struct Case {
    const char* name;
    Cable cable;
    std::string message;  // a regular expression
  };
  const Case cases[] = {
      {"no cable",
       {.delay = 0},
       "No burst came back\\. Is a cable from output 1 into the input, with the output "
       "turned up\\?"},
      {"clipping", {.gain = 1.9f}, "The burst comes back clipped\\. .*"},
      {"noise",
       {.gain = 0.5f, .noise = 0.05f},
       "The burst comes back too quietly over the input's noise \\(-[0-9]+ dBFS over -26\\)\\. Turn the "
       "output "
       "or the "
       "input's gain up\\."},
      {"stray echo",
       {.delay = 480, .stray_delay = 240},
       "The laps didn't agree \\([0-9.]+, 10\\.0, [0-9.]+, 10\\.0 ms\\): something besides the cable reaches "
       "the "
       "input\\."},
  };
  for (const auto& c : cases) {
    LoopbackRig rig(c.cable);
    const auto report = measure_latency(rig.status(), 4);
    ASSERT_FALSE(report.has_value()) << c.name;
    EXPECT_THAT(report.error(), ::testing::MatchesRegex(c.message)) << c.name;
    EXPECT_FALSE(rig.status().probe.measuring.load()) << c.name;
    EXPECT_EQ(rig.status().passthrough_gain.load(), 1.0f) << c.name;
  }
}

TEST(LatencyProbe, ACaptureCutShortByTheNextStageStartsOverAtTheNextArming) {
  auto status = make_audio_status();
  auto detector = new_probe_detector();
  ProbeState& probe = status->probe;
  const auto feed = [&](std::initializer_list<float> head, std::size_t silence) {
    for (float x : head) probe_sample(*detector, probe, x);
    for (std::size_t n = 0; n < silence; ++n) probe_sample(*detector, probe, 0.0f);
  };
  probe.threshold.store(0.1f);
  probe.tolerance.store(0.0f);
  for (std::uint8_t next_stage : {1, 0}) {
    // A burst starts coming back, then the measurement moves on mid-capture
    // (to the noise stage of the next measurement, or to idle) for longer
    // than the capture window.
    probe.stage.store(2);
    feed({0.9f, 0.5f}, 100);
    probe.stage.store(next_stage);
    feed({}, 3 * probe_window);
    // The next arming captures the next burst alone.
    probe.stage.store(2);
    const std::uint64_t onset = detector->count;
    feed({0.2f, 0.8f, 0.4f}, probe_window);
    EXPECT_EQ(probe.stage.load(), 3) << int{next_stage};
    EXPECT_EQ(probe.onset.load(), onset + 1) << int{next_stage};
    EXPECT_EQ(probe.burst_peak.load(), 0.8f) << int{next_stage};
    EXPECT_EQ(detector->reference[0], 0.8f);
    EXPECT_EQ(detector->reference[1], 0.4f);
    probe.stage.store(0);
    feed({}, 1);
  }
}

TEST(LatencyMeasurement, RefusesWithoutSoundOrWithALapCountOutOfRange) {
  auto status = make_audio_status();
  EXPECT_EQ(measure_latency(*status, 8).error(), "Start the sound first.");
  status->input_rate.store(48000);
  for (std::uint32_t laps : {0u, 65u, 4000000000u}) {
    EXPECT_EQ(measure_latency(*status, laps).error(),
              fmt::format("A measurement takes 1 to 64 laps, not {}.", laps));
  }
  EXPECT_FALSE(status->probe.measuring.load());
}

TEST(LatencyMeasurement, PlansLapsFromTheReturnedBursts) {
  const float none[] = {0.0f};
  EXPECT_THAT(plan_laps(std::span(none, 0), 0.0f).error(), ::testing::StartsWith("No burst came back."));
  const float clipped[] = {0.95f, 0.9f, 0.2f};
  EXPECT_THAT(plan_laps(clipped, 0.0f).error(), ::testing::StartsWith("The burst comes back clipped."));
  const float loud[] = {0.8f};
  EXPECT_TRUE(plan_laps(loud, 0.0f).has_value());
  const float quiet[] = {0.1f};
  EXPECT_EQ(
      plan_laps(quiet, 0.01f).error(),
      "The burst comes back too quietly over the input's noise (-20 dBFS over -40). Turn the output or the "
      "input's gain up.");
  const float fair[] = {0.4f};
  const auto plan = plan_laps(fair, 0.0f);
  EXPECT_FLOAT_EQ(plan->cable_gain, 0.8f);
  EXPECT_FLOAT_EQ(plan->passthrough_gain, 0.75f);
  EXPECT_FLOAT_EQ(plan->tolerance, 0.12f);
  EXPECT_FLOAT_EQ(plan->threshold, 0.2f);
}

TEST(LatencyMeasurement, ReportsOnlyWhenMoreThanHalfTheLapsAgree) {
  struct Case {
    std::vector<float> laps;
    std::vector<float> agreeing;  // empty: the laps didn't agree
    float median;
    std::vector<float> strays;
  };
  const Case cases[] = {
      {{10.0f, 10.2f, 10.4f, 25.0f}, {10.0f, 10.2f, 10.4f}, 10.2f, {25.0f}},
      {{8.0f, 8.3f}, {8.0f, 8.3f}, 8.15f, {}},
      {{5.0f, 20.0f}, {}, 0.0f, {}},
      {{8.0f, 8.1f, 30.0f, 31.0f}, {}, 0.0f, {}},  // exactly half is not enough
  };
  for (const auto& c : cases) {
    const auto report = report_laps(c.laps, 1.0f, 0.001f);
    if (c.agreeing.empty()) {
      ASSERT_FALSE(report.has_value());
      EXPECT_THAT(report.error(), ::testing::StartsWith("The laps didn't agree ("));
      continue;
    }
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->laps, c.agreeing);
    EXPECT_FLOAT_EQ(report->median, c.median);
    EXPECT_EQ(report->strays, c.strays);
    EXPECT_FLOAT_EQ(report->noise_db, -60.0f);
  }
  const float two[] = {5.0f, 20.0f};
  EXPECT_EQ(report_laps(two, 1.0f, 0.0f).error(),
            "The laps didn't agree (5.0, 20.0 ms): something besides the cable reaches the input.");
  EXPECT_EQ(report_laps({}, 1.0f, 0.0f).error(),
            "The burst came back, but not its second lap through the app.");
}

}  // namespace
}  // namespace vantrel::engine
