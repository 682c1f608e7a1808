/*
 * Turns the state shared with the audio side into readings and emits them from a separate thread.
 * The loop sleeps, takes a reading and hands it to the emit callback, whose false answer ends the
 * loop and with it the thread. Taking a peak empties its holder, so a second reader would take
 * peaks away from the first.
 */
#include "app/meters.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/logging.hpp"

namespace vantrel::app {

float level_db(float peak) { return static_cast<float>(20.0 * std::log10(std::fmax(peak, 1e-6f))); }

MeterReading take_meter_reading(const AudioShared& shared) {
  engine::AudioStatus& status = *shared.status;
  MeterReading reading;
  reading.inDb = level_db(engine::take_peak(status.in_peak));
  reading.outDb = level_db(engine::take_peak(status.out_peak));
  reading.running = shared.running->load();
  const std::uint64_t channels =
      std::min<std::uint64_t>(status.channel_count.load(), engine::metered_channels);
  reading.channelsDb.reserve(channels);
  for (std::size_t i = 0; i < channels; ++i)
    reading.channelsDb.push_back(level_db(engine::take_peak(status.channel_peaks[i])));
  reading.dropouts = status.dropouts.load();
  reading.inPeriod = status.in_period.load();
  reading.outPeriod = status.out_period.load();
  reading.inputRate = status.input_rate.load();
  // Converts at a fixed 48 kHz, whatever inputRate says: 480 held frames give 10 ms.
  reading.heldMs = static_cast<float>(static_cast<double>(status.held_frames.load()) * 1000.0 / 48000.0);
  const std::uint32_t longest = status.max_gap_us.load();
  if (longest != 0) {
    reading.gapsMs.emplace(static_cast<float>(status.min_gap_us.load()) / 1000.0f,
                           static_cast<float>(longest) / 1000.0f);
  }
  // Checked before the cast, so a number above 3 reads as stopped.
  const std::uint8_t mode = status.mode.load();
  reading.mode = mode > 3 ? engine::TransportState::stopped : static_cast<engine::TransportState>(mode);
  reading.position = status.position.load();
  reading.recordFrom = status.record_from.load();
  reading.recorded = status.recorded.load();
  reading.overruns = status.overruns.load();
  reading.peaks = shared.live_peaks->take_all();
  reading.tunerHz = shared.tuner_hz->load();
  return reading;
}

void meters_loop(const AudioShared& shared, const EmitMeters& emit) {
  for (;;) {
    std::this_thread::sleep_for(meters_period);
    if (!emit(take_meter_reading(shared))) return;
  }
}

base::Result<std::thread> start_meters_thread(AudioShared shared, EmitMeters emit) {
  try {
    // The lambda owns both arguments, so they outlive this call.
    return std::thread([shared = std::move(shared), emit = std::move(emit)] {
      base::run_thread_top([&] { meters_loop(shared, emit); });
    });
  } catch (const std::system_error& error) {
    // std::thread throws when the system can't start one; the caller gets that as a failed result.
    return base::fail(error.what());
  }
}

}  // namespace vantrel::app
