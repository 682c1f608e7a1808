#pragma once
// Round-trip latency over a loopback cable, measured in laps: a burst goes
// out and comes back; while measuring, the engine passes the input straight
// through, so the returning burst goes out again and comes back a second
// time. The distance between the burst's return and its second lap is one
// round trip, whatever delay the burst had on its way out.
//
// `measure_latency` drives the stages from a thread that may sleep;
// `probe_sample` runs in every input callback; `ProbeBurst` is played by the
// output side of the routes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/realtime.hpp"
#include "base/result.hpp"
#include "engine/audio_status.hpp"

namespace vantrel::engine {

inline constexpr std::size_t probe_window = 2048;
inline constexpr std::size_t burst_length = 192;  // 4 ms
inline constexpr std::uint32_t most_laps = 64;

// The probe of one input route, owned by its input callback.
struct ProbeDetector {
  std::array<float, probe_window> capture{};    // the first burst as it came back
  std::array<float, probe_window> reference{};  // the capture from its first sample over half its peak
  std::uint64_t count = 0;                      // input samples seen since the route opened
  std::uint64_t onset = 0;                      // `count` at the last onset
  float peak = 0.0f;                            // peak of the capture so far
  std::uint32_t matched = 0;                    // samples of the current lap that followed the reference
  std::uint8_t phase = 0;                       // 0 waiting, 1 capturing, 2 comparing, 3 done
};

// Built when the route opens (allocates).
std::unique_ptr<ProbeDetector> new_probe_detector();

// Watches one input sample of the selected channel, at the device's rate.
void probe_sample(ProbeDetector& detector, ProbeState& probe, float x) noexcept VANTREL_NONBLOCKING;

// Sample m of the burst: a 500 Hz cosine under a Hann window, amplitude 0.5.
float burst_sample(std::size_t m) noexcept VANTREL_NONBLOCKING;

// The output side's burst: one request gives exactly one burst.
class ProbeBurst {
 public:
  // The burst's sample for the next output frame (0 while none plays), to be
  // added to both channels before the final clamp.
  float next(ProbeState& probe) noexcept VANTREL_NONBLOCKING;

 private:
  std::size_t at_ = burst_length;  // burst_length while no burst plays
};

struct LatencyReport {
  std::vector<float> laps;    // the agreeing laps in ms, in the order measured
  float median = 0.0f;        // their median: the round trip in ms
  std::vector<float> strays;  // the laps that did not agree
  float cable_gain = 0.0f;    // twice the median returned burst peak
  float noise_db = 0.0f;      // the input's noise peak in dBFS
};

// How the laps are run, worked out from the returned bursts.
struct LapPlan {
  float cable_gain = 0.0f;        // m
  float passthrough_gain = 0.0f;  // t
  float threshold = 0.0f;         // onset level of a lap
  float tolerance = 0.0f;         // u, the allowed deviation from the reference
};

// Measures on the running sound with `laps` lap attempts (1 to 64). Sleeps;
// never on the audio thread.
base::Result<LatencyReport> measure_latency(AudioStatus& status, std::uint32_t laps);

// The lap plan from the peaks of the returned bursts and the noise floor, or
// the message that says why laps can't be measured.
base::Result<LapPlan> plan_laps(std::span<const float> burst_peaks, float noise);

// The report from the measured laps, or the message when too few agree.
base::Result<LatencyReport> report_laps(std::span<const float> laps, float cable_gain, float noise);

struct LapSplit {
  std::vector<float> agreeing;
  std::vector<float> others;
};

// Laps within max(10 % of the median, 0.5 ms) of the median agree.
LapSplit split_agreeing_laps(std::span<const float> laps, double median);

// The middle value; for an even count the mean of the two middle ones.
double median_of(std::span<const float> values);

}  // namespace vantrel::engine
