/*
 * Turns a stream of input samples into one steady pitch reading. The thread drains the feed into a
 * circular window and, once that has filled, periodically lays the samples out in time order,
 * halves their rate and runs the pitch detector on them. Recent results for one note are held in
 * the readings, and their median goes to the shared cell. History and readings are local to the
 * thread, so they need no locking.
 */
#include "engine/tuner.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include "base/frames.hpp"
#include "base/logging.hpp"
#include "engine/pitch_detection.hpp"

namespace vantrel::engine {
namespace {

constexpr double quietest_rms = 0.003;
constexpr std::size_t kept_readings = 5;
constexpr auto analysis_interval = std::chrono::milliseconds(60);
constexpr auto pass_sleep = std::chrono::milliseconds(10);

// 440 Hz gives 69; 82.41 Hz lies 29 semitones lower and gives 40. Rounding puts a slightly sharp
// or flat pitch on the nearest note.
std::int32_t note_of(double hz) {
  return base::saturate_to<std::int32_t>(std::round(12.0 * std::log2(hz / 440.0) + 69.0));
}

void forget(TunerReadings& readings) {
  readings.hz.clear();
  readings.note.reset();
}

}  // namespace

TunerHistory::TunerHistory() : ring_(tuner_history, 0.0f), ordered_(tuner_history) {}

void TunerHistory::push(std::span<const float> samples) {
  for (const float x : samples) {
    ring_[write_] = x;
    write_ = (write_ + 1) % tuner_history;
  }
  received_ = std::min(received_ + samples.size(), tuner_history);
}

std::span<const float> TunerHistory::ordered() {
  // write_ is the next slot to be overwritten, so in a full ring it holds the oldest sample. The
  // returned span views ordered_, which the next call overwrites.
  std::rotate_copy(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(write_), ring_.end(),
                   ordered_.begin());
  return ordered_;
}

std::optional<double> tuner_analyse(std::span<const float> samples, TunerReadings& readings) {
  // Half the rate: pitches up to 1400 Hz need no more, and the transforms
  // halve in size.
  const std::size_t half = samples.size() / 2;
  std::vector<float> y(half);
  double power = 0.0;
  for (std::size_t i = 0; i < half; ++i) {
    y[i] = (samples[2 * i] + samples[2 * i + 1]) * 0.5f;
    power += static_cast<double>(y[i]) * y[i];
  }
  const double rms = half > 0 ? std::sqrt(power / static_cast<double>(half)) : 0.0;
  // Negated so that a NaN level counts as silence too.
  if (!(rms > quietest_rms)) {
    forget(readings);
    return std::nullopt;
  }
  const auto pitch = detect_pitch(y, 24000.0, 27.0, 1400.0);
  if (!pitch) {
    forget(readings);
    return std::nullopt;
  }
  const std::int32_t note = note_of(pitch->hz);
  // An empty note also compares unequal, so the first reading after silence starts a new set.
  if (readings.note != note) {
    readings.hz.clear();
    readings.note = note;
  }
  readings.hz.push_back(pitch->hz);
  if (readings.hz.size() > kept_readings) readings.hz.erase(readings.hz.begin());
  std::vector<double> sorted = readings.hz;
  std::sort(sorted.begin(), sorted.end());
  // The upper middle: of 2 readings the higher, of 5 the third.
  return sorted[sorted.size() / 2];
}

void tuner_thread_main(base::RingConsumer<float> feed, std::shared_ptr<TunerHz> tuner_hz) {
  TunerHistory history;
  std::vector<float> chunk(tuner_feed_capacity);
  TunerReadings readings;
  auto last_analysis = std::chrono::steady_clock::now();
  while (!feed.producer_gone()) {
    const std::size_t got = feed.pop(chunk.data(), chunk.size());
    history.push(std::span(chunk.data(), got));
    const auto now = std::chrono::steady_clock::now();
    if (history.full() && now - last_analysis >= analysis_interval) {
      last_analysis = now;
      const auto hz = tuner_analyse(history.ordered(), readings);
      tuner_hz->store(hz ? static_cast<float>(*hz) : 0.0f, std::memory_order_relaxed);
    }
    std::this_thread::sleep_for(pass_sleep);
  }
  tuner_hz->store(0.0f, std::memory_order_relaxed);
}

base::Result<std::thread> spawn_tuner(base::RingConsumer<float> feed, std::shared_ptr<TunerHz> tuner_hz) {
  try {
    // The lambda is mutable so that the feed can be moved on out of its capture; tuner_hz is
    // copied instead, so the handler below can still store through it.
    std::thread thread([feed = std::move(feed), tuner_hz = std::move(tuner_hz)]() mutable {
      pthread_setname_np(pthread_self(), "tuner");
      try {
        tuner_thread_main(std::move(feed), tuner_hz);
      } catch (...) {
        // Out of memory in an analysis: the tuner shows no pitch rather than
        // taking the process down.
        base::log_crash(base::current_exception_text());
        tuner_hz->store(0.0f, std::memory_order_relaxed);
      }
    });
    return thread;
  } catch (const std::system_error& error) {
    // std::thread throws this when the system can't start a thread.
    return base::fail(error.what());
  }
}

}  // namespace vantrel::engine
