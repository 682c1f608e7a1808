#pragma once
// The one record shared between the application's threads and the real-time
// side of the sound: settings flow in (click, plain-click tempo, loop,
// monitoring, input channel), live values flow out (position, mode, take
// counters, peaks, callback timings), and the latency probe uses its block as
// a handshake. Every field is an atomic cell read and written whole; nothing
// here locks or allocates, so device callbacks may touch it freely.
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

#include "base/frames.hpp"
#include "base/realtime.hpp"

namespace vantrel::engine {

inline constexpr std::size_t metered_channels = 16;
inline constexpr std::uint32_t no_gap_yet = std::numeric_limits<std::uint32_t>::max();

// The latency probe's handshake with the measurement and the route callbacks.
struct ProbeState {
  std::atomic<std::uint64_t> onset{0};       // input count where the burst begins (or a lap was seen)
  std::atomic<std::uint64_t> second_lap{0};  // input count where the second lap was seen
  std::atomic<float> threshold{0.0f};        // level above which the onset is seen
  std::atomic<float> tolerance{0.0f};        // 0 to capture the burst; above 0 to compare a lap
  std::atomic<float> noise_peak{0.0f};       // largest input sample during stage 1
  std::atomic<float> burst_peak{0.0f};       // peak of the captured burst
  std::atomic<bool> measuring{false};        // the engine passes the input through
  std::atomic<std::uint8_t> stage{0};        // 0 idle, 1 noise, 2 armed, 3 done
  std::atomic<bool> burst_request{false};    // the output side plays one burst and clears it
};

struct AudioStatus {
  std::array<std::atomic<float>, metered_channels> channel_peaks{};  // per input channel, since last read
  std::atomic<base::Frame> cycle_from{0};                            // first frame of the loop
  std::atomic<base::Frame> cycle_to{0};                              // frame at which the loop jumps back
  std::atomic<base::Frame> position{0};     // transport position after the last block
  std::atomic<base::Frame> record_from{0};  // start of the current or last take
  std::atomic<std::uint64_t> recorded{0};   // samples handed to the take ring
  std::atomic<std::uint64_t> overruns{0};   // samples dropped on a full take ring
  std::atomic<float> click_volume{0.5f};    // gain of every click sample, 0 to 1
  std::atomic<float> bpm{100.0f};           // plain-click tempo, 20 to 400
  std::atomic<std::uint32_t> beats{4};      // plain-click beats a bar, 1 to 16
  std::atomic<bool> monitor{false};         // the live input is heard through the chain
  std::atomic<bool> click_on{true};         // grid clicks are heard (count-in regardless)
  std::atomic<bool> cycle_on{false};        // the loop is on
  std::atomic<std::uint8_t> mode{0};        // TransportState: 0 stopped, 1 count-in, 2 recording, 3 playing
  std::atomic<std::uint64_t> channel_count{0};  // input channels of the open device, at most 16
  std::atomic<std::uint64_t> input_channel{0};  // monitored, recorded, probed and tuned channel
  std::atomic<std::uint64_t> dropouts{0};       // times the output side found its feeding ring empty
  std::atomic<std::uint64_t> in_period{0};      // frames per input callback
  std::atomic<std::uint64_t> out_period{0};     // frames per output callback
  std::atomic<std::uint64_t> input_rate{0};     // input device rate in Hz; 0 while no sound runs
  std::atomic<std::uint64_t> held_frames{0};    // fill of the ring that feeds the output
  ProbeState probe;
  std::atomic<float> passthrough_gain{1.0f};          // output = input × this while measuring
  std::atomic<float> in_peak{0.0f};                   // selected input channel, since last read
  std::atomic<float> out_peak{0.0f};                  // output after clamping, since last read
  std::atomic<std::uint32_t> max_gap_us{0};           // longest time between input callback starts
  std::atomic<std::uint32_t> min_gap_us{no_gap_yet};  // shortest; no_gap_yet until measured
  std::atomic<bool> restart_requested{false};         // the device asked to be opened again
};

// The tuner's frequency in Hz (0 = no pitch): a shared cell of its own, not
// part of AudioStatus, written by the tuner thread and read by the meters.
using TunerHz = std::atomic<float>;

// The application's instance, with the defaults above.
std::shared_ptr<AudioStatus> make_audio_status();

// An export's private instance: the same, but the click silent and off.
std::shared_ptr<AudioStatus> make_export_audio_status();

// What opening the sound resets: peaks, counters, periods, rate, fill, mode,
// position, gaps and a device's restart request; the input channel becomes the chosen one. The settings,
// `record_from` and the probe keep their values.
void reset_for_sound_start(AudioStatus& status, std::uint64_t input_channel) noexcept VANTREL_NONBLOCKING;

// Stores the plain click's tempo and beats a bar held to their ranges
// (20 to 400, NaN giving 20; 1 to 16, 0 giving 1).
void store_click_tempo(AudioStatus& status, double bpm, std::uint64_t beats) noexcept;

// Raises a peak cell to `value` when that is larger (NaN is ignored).
void raise_peak(std::atomic<float>& cell, float value) noexcept VANTREL_NONBLOCKING;

// Takes a peak and leaves 0, in one swap: every peak is reported once.
float take_peak(std::atomic<float>& cell) noexcept VANTREL_NONBLOCKING;

// Atomic maximum and minimum, for the callback gap cells.
void store_max(std::atomic<std::uint32_t>& cell, std::uint32_t value) noexcept VANTREL_NONBLOCKING;
void store_min(std::atomic<std::uint32_t>& cell, std::uint32_t value) noexcept VANTREL_NONBLOCKING;

}  // namespace vantrel::engine
