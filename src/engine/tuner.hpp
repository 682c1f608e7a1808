#pragma once
// The tuner: a thread named "tuner" keeps the last 8192 samples of the
// selected input (fed by the engine through a ring), analyses them at most
// every 60 ms and publishes the detected frequency in Hz, or 0 for none, in a
// shared cell that the meters read.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "base/spsc_ring.hpp"
#include "engine/audio_status.hpp"

namespace vantrel::engine {

inline constexpr std::size_t tuner_feed_capacity = 24000;  // half a second
inline constexpr std::size_t tuner_history = 8192;         // about 171 ms

// The last readings of one note, kept between analyses so that the shown
// value is the median of up to five.
struct TunerReadings {
  std::vector<double> hz;
  std::optional<std::int32_t> note;  // MIDI note number
};

// The last 8192 samples of the feed, as the thread keeps them between
// analyses.
class TunerHistory {
 public:
  TunerHistory();  // allocates

  void push(std::span<const float> samples);
  // Whether 8192 samples have come in since the start.
  bool full() const noexcept { return received_ == tuner_history; }
  // The kept samples, oldest first.
  std::span<const float> ordered();

 private:
  std::vector<float> ring_;
  std::vector<float> ordered_;
  std::size_t write_ = 0;
  std::size_t received_ = 0;
};

// The frequency of 8192 samples at 48000 Hz, or none; updates the readings.
std::optional<double> tuner_analyse(std::span<const float> samples, TunerReadings& readings);

// The thread's body: runs until the feed's producer is gone, then stores 0.
void tuner_thread_main(base::RingConsumer<float> feed, std::shared_ptr<TunerHz> tuner_hz);

// Starts the "tuner" thread on `feed`; the caller lets it run detached.
base::Result<std::thread> spawn_tuner(base::RingConsumer<float> feed, std::shared_ptr<TunerHz> tuner_hz);

}  // namespace vantrel::engine
