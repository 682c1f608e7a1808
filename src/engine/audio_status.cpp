/*
 * Creates, resets and updates the shared status cells without locks. Peaks and gaps are raised or
 * lowered by compare-and-swap loops, so concurrent writers cannot replace a more extreme value
 * with a lesser one.
 */
#include "engine/audio_status.hpp"

#include <algorithm>
#include <cmath>

namespace vantrel::engine {

std::shared_ptr<AudioStatus> make_audio_status() { return std::make_shared<AudioStatus>(); }

std::shared_ptr<AudioStatus> make_export_audio_status() {
  auto status = std::make_shared<AudioStatus>();
  status->click_volume.store(0.0f);
  status->click_on.store(false);
  return status;
}

// Cells are reset one by one, so a concurrent reader can see old and new values mixed.
void reset_for_sound_start(AudioStatus& status, std::uint64_t input_channel) noexcept VANTREL_NONBLOCKING {
  status.in_peak.exchange(0.0f);
  status.out_peak.exchange(0.0f);
  for (auto& peak : status.channel_peaks) peak.store(0.0f);
  status.dropouts.store(0);
  status.in_period.store(0);
  status.out_period.store(0);
  status.input_rate.store(0);
  status.held_frames.store(0);
  status.channel_count.store(0);
  status.mode.store(0);
  status.position.store(0);
  status.recorded.store(0);
  status.overruns.store(0);
  status.max_gap_us.store(0);
  // Starting from the largest value lets the first measured gap replace it.
  status.min_gap_us.store(no_gap_yet);
  status.restart_requested.store(false);
  status.input_channel.store(input_channel);
}

void store_click_tempo(AudioStatus& status, double bpm, std::uint64_t beats) noexcept {
  // With a NaN, fmax returns its other argument, 20, which std::clamp would not do.
  status.bpm.store(static_cast<float>(std::fmin(std::fmax(bpm, 20.0), 400.0)));
  // Clamping comes before narrowing: 4294967300 beats become 16, where a plain cast would wrap to
  // 4.
  status.beats.store(static_cast<std::uint32_t>(std::clamp<std::uint64_t>(beats, 1, 16)));
}

void raise_peak(std::atomic<float>& cell, float value) noexcept VANTREL_NONBLOCKING {
  float seen = cell.load(std::memory_order_relaxed);
  // A failed swap reloads the cell into `seen`. Raising 0.5 to 0.8 thus stops if another thread
  // has meanwhile stored 0.9.
  while (value > seen && !cell.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

float take_peak(std::atomic<float>& cell) noexcept VANTREL_NONBLOCKING { return cell.exchange(0.0f); }

void store_max(std::atomic<std::uint32_t>& cell, std::uint32_t value) noexcept VANTREL_NONBLOCKING {
  std::uint32_t seen = cell.load(std::memory_order_relaxed);
  while (value > seen && !cell.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

void store_min(std::atomic<std::uint32_t>& cell, std::uint32_t value) noexcept VANTREL_NONBLOCKING {
  std::uint32_t seen = cell.load(std::memory_order_relaxed);
  while (value < seen && !cell.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace vantrel::engine
