#pragma once
// The meters thread: every 33 ms it takes the peaks the audio callback has
// raised since the last reading, the counters and the transport, the
// waveform peaks the take writer added and the tuner's pitch, and emits
// them as one reading. It never waits on the audio control thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/audio_state.hpp"
#include "base/frames.hpp"
#include "base/result.hpp"
#include "engine/transport_state.hpp"

namespace vantrel::app {

inline constexpr std::chrono::nanoseconds meters_period{33'000'000};

struct MeterReading {
  bool running = false;
  float inDb = -120.0f;
  float outDb = -120.0f;
  std::vector<float> channelsDb;  // the first min(channel count, 16) channels
  std::uint64_t dropouts = 0;
  std::uint64_t inPeriod = 0;
  std::uint64_t outPeriod = 0;
  std::uint64_t inputRate = 0;
  float heldMs = 0.0f;
  std::optional<std::pair<float, float>> gapsMs;  // [shortest, longest]; none before the first gap
  engine::TransportState mode = engine::TransportState::stopped;
  base::Frame position = 0;
  base::Frame recordFrom = 0;
  std::uint64_t recorded = 0;
  std::uint64_t overruns = 0;
  std::vector<float> peaks;  // waveform peaks added since the last reading
  float tunerHz = 0.0f;
};

// 20 log10 of the peak, at least -120 dB.
float level_db(float peak);

// One reading; empties the peak holders and the live peaks as it reads them.
MeterReading take_meter_reading(const AudioShared& shared);

// Emits a reading every 33 ms until the emit fails.
using EmitMeters = std::function<bool(const MeterReading&)>;
void meters_loop(const AudioShared& shared, const EmitMeters& emit);

// Starts the meters thread (it has no name of its own).
base::Result<std::thread> start_meters_thread(AudioShared shared, EmitMeters emit);

}  // namespace vantrel::app
