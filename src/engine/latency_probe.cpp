/*
 * Measures the round trip by letting a sleeping control thread and the audio callbacks steer each
 * other through one `stage` value. `measure_latency` takes the noise peak, plays bursts with the
 * passthrough muted to learn how a burst looks on its return, then lets each lap's burst go round
 * again and times where the input stops resembling that reference. Settings are written before the
 * stage is armed and results before it is marked done, so the release and acquire pairs on `stage`
 * publish them. The laps must come last, because they compare against the reference left by the
 * last completed capture.
 */
#include "engine/latency_probe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <thread>

namespace vantrel::engine {
namespace {

using namespace std::chrono_literals;

// The measuring thread sets idle, noise and armed; the input callback makes the one move from
// armed to done.
constexpr std::uint8_t stage_idle = 0;
constexpr std::uint8_t stage_noise = 1;
constexpr std::uint8_t stage_armed = 2;
constexpr std::uint8_t stage_done = 3;

// Phases belong to the detector and fall back to waiting whenever a sample finds the stage not
// armed.
constexpr std::uint8_t phase_waiting = 0;
constexpr std::uint8_t phase_capturing = 1;
constexpr std::uint8_t phase_comparing = 2;
constexpr std::uint8_t phase_done = 3;

// Together the next two values put the earliest reported second lap 24 + 48 = 72 samples after the
// onset, which is 1.5 ms at 48 kHz.
constexpr std::uint64_t unchecked_after_onset = 24;  // the lap's own start is not compared
constexpr std::uint32_t established_lap = 48;        // samples that must follow before a lap counts
constexpr int bursts = 3;
constexpr auto settle_time = 150ms;
constexpr auto noise_time = 300ms;
constexpr auto give_up_after = 600ms;
constexpr auto after_burst = 100ms;
constexpr auto after_lap = 200ms;
constexpr auto poll_interval = 1ms;

// The floor keeps silence finite: a level of 0 reads as -180 dB instead of minus infinity.
double decibels(double level) { return 20.0 * std::log10(std::fmax(level, 0.000000001)); }

// The level above which a returning burst is seen, clear of the input's noise.
double onset_level(float noise) { return 4.0 * noise + 0.002; }

// Moves the stage from armed to done, unless the measurement has meanwhile
// changed it.
void finish_stage(ProbeState& probe) noexcept VANTREL_NONBLOCKING {
  // A plain store could overwrite the idle set after a timeout and pass a late detection off as a
  // result; the exchange fails then and leaves the stage alone.
  std::uint8_t armed = stage_armed;
  probe.stage.compare_exchange_strong(armed, stage_done, std::memory_order_acq_rel);
}

// Polls until the probe is done or the time is up; true when it is done.
bool wait_for_done(const ProbeState& probe) {
  const auto deadline = std::chrono::steady_clock::now() + give_up_after;
  while (std::chrono::steady_clock::now() < deadline) {
    if (probe.stage.load(std::memory_order_acquire) == stage_done) return true;
    std::this_thread::sleep_for(poll_interval);
  }
  // A last look catches a detection that landed during the final sleep.
  return probe.stage.load(std::memory_order_acquire) == stage_done;
}

// The tolerance also selects what the detector does: 0 captures a reference burst, any other value
// compares a lap against it.
void arm(ProbeState& probe, float threshold, float tolerance) {
  probe.threshold.store(threshold, std::memory_order_relaxed);
  probe.tolerance.store(tolerance, std::memory_order_relaxed);
  // Armed is set before the burst is requested, so that listening comes before playing; the
  // release also publishes the two settings above.
  probe.stage.store(stage_armed, std::memory_order_release);
  probe.burst_request.store(true, std::memory_order_release);
}

// Everything the measurement switched on goes back off, whatever the outcome.
class MeasuringScope {
 public:
  explicit MeasuringScope(AudioStatus& status)
      : status_(status), remembered_gain_(status.passthrough_gain.load()) {
    status_.passthrough_gain.store(0.0f);
    status_.probe.measuring.store(true, std::memory_order_release);
  }
  ~MeasuringScope() {
    status_.probe.stage.store(stage_idle);
    status_.probe.burst_request.store(false);
    status_.probe.measuring.store(false, std::memory_order_release);
    // The fmax turns a negative or NaN remembered gain into 0.
    status_.passthrough_gain.store(std::fmax(remembered_gain_, 0.0f));
  }
  MeasuringScope(const MeasuringScope&) = delete;
  MeasuringScope& operator=(const MeasuringScope&) = delete;

 private:
  AudioStatus& status_;
  float remembered_gain_;
};

}  // namespace

std::unique_ptr<ProbeDetector> new_probe_detector() { return std::make_unique<ProbeDetector>(); }

void probe_sample(ProbeDetector& d, ProbeState& p, float x) noexcept VANTREL_NONBLOCKING {
  // Read once, so the whole step acts on one stage even if the measuring thread changes it
  // meanwhile.
  const std::uint8_t stage = p.stage.load(std::memory_order_acquire);
  const float level = std::fabs(x);
  if (stage == stage_noise && level > p.noise_peak.load(std::memory_order_relaxed)) {
    p.noise_peak.store(level, std::memory_order_relaxed);
  }
  if (stage == stage_armed) {
    switch (d.phase) {
      case phase_waiting:
        // The first sample over the threshold becomes sample 0 of the capture or lap; later
        // samples are placed by count - onset.
        if (level > p.threshold.load(std::memory_order_relaxed)) {
          d.onset = d.count;
          d.peak = level;
          d.matched = 0;
          d.capture[0] = x;
          d.phase = p.tolerance.load(std::memory_order_relaxed) == 0.0f ? phase_capturing : phase_comparing;
        }
        break;
      case phase_capturing: {
        const std::uint64_t k = d.count - d.onset;
        // A capture runs only while the stage stays armed; should it ever
        // outlive its window, it starts over rather than write past it.
        if (k >= probe_window) {
          d.phase = phase_waiting;
          break;
        }
        d.peak = std::fmax(d.peak, level);
        d.capture[k] = x;
        if (k + 1 == probe_window) {
          // The reference starts at the first sample over half the peak because laps are armed
          // with half the median peak as threshold, which lines the two up. With an onset of 1000
          // and start = 30, the published onset is 1030 and the reference holds 2018 samples
          // followed by 30 zeros.
          std::size_t start = 0;
          while (start < probe_window && !(std::fabs(d.capture[start]) > 0.5f * d.peak)) ++start;
          if (start == probe_window) start = 0;
          d.reference.fill(0.0f);
          std::copy(d.capture.begin() + static_cast<std::ptrdiff_t>(start), d.capture.end(),
                    d.reference.begin());
          p.onset.store(d.onset + start, std::memory_order_relaxed);
          p.burst_peak.store(d.peak, std::memory_order_relaxed);
          d.phase = phase_done;
          finish_stage(p);
        }
        break;
      }
      case phase_comparing: {
        const std::uint64_t k = d.count - d.onset;
        if (k < unchecked_after_onset) break;
        // Past the captured window the burst counts as died away, so the input is compared with 0.
        const float r = k < probe_window ? d.reference[k] : 0.0f;
        // The input may stray by half the reference plus the tolerance: with r = 0.2 and a
        // tolerance of 0.09, x follows from 0.01 to 0.39.
        const bool follows =
            0.5f * std::fabs(r) + p.tolerance.load(std::memory_order_relaxed) >= std::fabs(x - r);
        if (follows) {
          // Saturates, so a long wait can't wrap the count back below established_lap.
          if (d.matched < UINT32_MAX) ++d.matched;
        } else if (d.matched < established_lap) {
          // Too few samples have followed for this to be the second lap, so the run has to build
          // up again from 0.
          d.matched = 0;
        } else {
          // The first deviation after an established run is taken as the burst arriving again.
          // Both positions come from the same counter, so their difference is the round trip in
          // samples.
          p.onset.store(d.onset, std::memory_order_relaxed);
          p.second_lap.store(d.count, std::memory_order_relaxed);
          d.phase = phase_done;
          finish_stage(p);
        }
        break;
      }
      default:
        break;
    }
  }
  // Outside the armed stage nothing is captured or compared: a capture cut
  // short by the measurement moving on never resumes at a later arming.
  if (stage != stage_armed) d.phase = phase_waiting;
  // Counts in every stage, which keeps all positions on one continuous timeline.
  ++d.count;
}

float burst_sample(std::size_t m) noexcept VANTREL_NONBLOCKING {
  if (m >= burst_length) return 0.0f;
  // One cosine period is 48000 / 500 = 96 samples, so the burst holds two. The window is 0 at m =
  // 0 and 1 at m = 96, where the burst reaches 0.5.
  const float pi2 = 2.0f * std::numbers::pi_v<float>;
  const float mf = static_cast<float>(m);
  return 0.5f * std::cos(pi2 * 500.0f * mf / 48000.0f) *
         (0.5f - 0.5f * std::cos(pi2 * mf / static_cast<float>(burst_length)));
}

float ProbeBurst::next(ProbeState& probe) noexcept VANTREL_NONBLOCKING {
  // A request raised while a burst plays stays pending until its 192 samples are out. The flag is
  // cleared before the first sample, so the same request can't start a second burst.
  if (at_ >= burst_length) {
    if (!probe.burst_request.load(std::memory_order_acquire)) return 0.0f;
    probe.burst_request.store(false, std::memory_order_release);
    at_ = 0;
  }
  return burst_sample(at_++);
}

double median_of(std::span<const float> values) {
  if (values.empty()) return 0.0;
  // Sorts a copy, so the caller's order survives. The values 1, 2, 3 and 10 give 2.5.
  std::vector<float> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  const std::size_t mid = sorted.size() / 2;
  if (sorted.size() % 2 == 1) return sorted[mid];
  return (static_cast<double>(sorted[mid - 1]) + sorted[mid]) / 2.0;
}

LapSplit split_agreeing_laps(std::span<const float> laps, double median) {
  // The floor governs below a median of 5 ms: 3 ms allows 0.5 ms either way, 12 ms allows 1.2 ms.
  const double limit = std::fmax(0.1 * median, 0.5);
  LapSplit split;
  for (float lap : laps) {
    (std::fabs(lap - median) <= limit ? split.agreeing : split.others).push_back(lap);
  }
  return split;
}

base::Result<LapPlan> plan_laps(std::span<const float> burst_peaks, float noise) {
  if (burst_peaks.empty()) {
    return base::fail(
        "No burst came back. Is a cable from output 1 into the input, with the output turned up?");
  }
  // The peaks are 32-bit values, and so is the limit: a burst that peaks at
  // 0.9 is clipped.
  const float o = static_cast<float>(median_of(burst_peaks));
  if (o >= 0.9f) {
    return base::fail(
        "The burst comes back clipped. Turn the input's gain or the output down a little and measure again.");
  }
  const double onset = onset_level(noise);
  // The burst leaves at amplitude 0.5, so twice its returned peak is the gain of the path. The
  // passthrough gain t then makes one trip multiply the level by 0.6, so laps die away instead of
  // feeding back, and u is half the second lap's expected peak. For o = 0.3: m = 0.6, t = 1, u =
  // 0.09 and the threshold is 0.15.
  const double m = 2.0 * static_cast<double>(o);
  // A peak of 0 makes the quotient infinite; the cap turns it into 64, u comes out as 0 and the
  // plan is refused below.
  const double t = std::fmin(0.6 / m, 64.0);
  const double u = static_cast<double>(o) * t * m * 0.5;
  // Written as a negation so that a NaN on either side is refused too.
  if (!(onset < u)) {
    return base::fail(
        fmt::format("The burst comes back too quietly over the input's noise ({:.0f} dBFS over {:.0f}). Turn "
                    "the output or "
                    "the input's gain up.",
                    decibels(o), decibels(noise)));
  }
  return LapPlan{static_cast<float>(m), static_cast<float>(std::fmax(t, 0.0)),
                 static_cast<float>(std::fmax(0.5 * static_cast<double>(o), onset)), static_cast<float>(u)};
}

base::Result<LatencyReport> report_laps(std::span<const float> laps, float cable_gain, float noise) {
  if (laps.empty()) return base::fail("The burst came back, but not its second lap through the app.");
  LapSplit split = split_agreeing_laps(laps, median_of(laps));
  // More than half must agree: 3 of 4 laps pass, 2 of 4 fail.
  if (split.agreeing.size() * 2 <= laps.size()) {
    std::string listed;
    for (float lap : laps) listed += fmt::format("{}{:.1f}", listed.empty() ? "" : ", ", lap);
    return base::fail(
        fmt::format("The laps didn't agree ({} ms): something besides the cable reaches the input.", listed));
  }
  LatencyReport report;
  // The median is taken again without the strays, and before the laps are moved out.
  report.median = static_cast<float>(median_of(split.agreeing));
  report.laps = std::move(split.agreeing);
  report.strays = std::move(split.others);
  report.cable_gain = cable_gain;
  report.noise_db = static_cast<float>(decibels(noise));
  return report;
}

base::Result<LatencyReport> measure_latency(AudioStatus& status, std::uint32_t laps) {
  if (laps < 1 || laps > most_laps) {
    return base::fail(fmt::format("A measurement takes 1 to {} laps, not {}.", most_laps, laps));
  }
  // The rate is taken once: it reads 0 as soon as the sound closes, and a
  // lap must never divide by that.
  const double rate = static_cast<double>(status.input_rate.load());
  if (rate == 0.0) return base::fail("Start the sound first.");
  ProbeState& probe = status.probe;
  // From here on each return restores the gain and the idle stage through the destructor.
  MeasuringScope measuring(status);
  // Gives sound that was passed through earlier time to fade before the noise is taken.
  std::this_thread::sleep_for(settle_time);

  probe.noise_peak.store(0.0f);
  probe.stage.store(stage_noise, std::memory_order_release);
  std::this_thread::sleep_for(noise_time);
  probe.stage.store(stage_idle, std::memory_order_release);
  const float noise = probe.noise_peak.load();

  std::vector<float> peaks;
  for (int i = 0; i < bursts; ++i) {
    arm(probe, static_cast<float>(onset_level(noise)), 0.0f);
    // A burst that times out adds no peak; the plan is made from those that returned.
    if (wait_for_done(probe)) peaks.push_back(probe.burst_peak.load());
    probe.stage.store(stage_idle, std::memory_order_release);
    // A request not yet taken is withdrawn, or its burst would sound in a later step.
    probe.burst_request.store(false);
    std::this_thread::sleep_for(after_burst);
  }
  const auto plan = plan_laps(peaks, noise);
  if (!plan) return std::unexpected(plan.error());

  std::vector<float> measured;
  for (std::uint32_t i = 0; i < laps; ++i) {
    // The passthrough opens before the burst goes out, so that its first return is sent round
    // again, and closes once the lap is timed, so that it stops circulating.
    status.passthrough_gain.store(plan->passthrough_gain);
    arm(probe, plan->threshold, plan->tolerance);
    if (wait_for_done(probe)) {
      probe.stage.store(stage_idle, std::memory_order_release);
      status.passthrough_gain.store(0.0f);
      const double samples =
          static_cast<double>(probe.second_lap.load()) - static_cast<double>(probe.onset.load());
      // For example, 480 samples at 48 kHz give 10 ms.
      measured.push_back(static_cast<float>(samples / rate * 1000.0));
    } else {
      // An attempt that times out is left out rather than recorded as 0, so the report judges only
      // the laps that were timed.
      probe.stage.store(stage_idle, std::memory_order_release);
      probe.burst_request.store(false);
      status.passthrough_gain.store(0.0f);
    }
    std::this_thread::sleep_for(after_lap);
  }
  return report_laps(measured, plan->cable_gain, noise);
}

}  // namespace vantrel::engine
