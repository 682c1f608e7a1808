/*
 * Checks the values an AudioStatus starts with, for live use and for export, and the limits
 * applied when a click tempo is stored.
 */
#include "engine/audio_status.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::engine {
namespace {

TEST(AudioStatus, FreshInstanceHoldsTheDefaults) {
  auto status = make_audio_status();
  EXPECT_TRUE(status->click_on.load());
  EXPECT_EQ(status->click_volume.load(), 0.5f);
  EXPECT_EQ(status->bpm.load(), 100.0f);
  EXPECT_EQ(status->beats.load(), 4u);
  EXPECT_FALSE(status->monitor.load());
  EXPECT_FALSE(status->cycle_on.load());
  EXPECT_EQ(status->mode.load(), 0);
  EXPECT_EQ(status->passthrough_gain.load(), 1.0f);
  // The largest 32-bit value stands for no gap measured, so the first real gap, say 2900, replaces
  // it as the minimum.
  EXPECT_EQ(status->min_gap_us.load(), 4294967295u);
  EXPECT_EQ(status->max_gap_us.load(), 0u);
  EXPECT_EQ(status->input_rate.load(), 0u);
  EXPECT_EQ(status->probe.stage.load(), 0);
  EXPECT_FALSE(status->probe.measuring.load());
  EXPECT_FALSE(status->probe.burst_request.load());
  for (const auto& peak : status->channel_peaks) EXPECT_EQ(peak.load(), 0.0f);
}

// The click is silenced twice, by its switch and by its volume, while tempo and passthrough gain
// keep the same defaults as the live instance.
TEST(AudioStatus, ExportInstanceRendersNoClick) {
  auto status = make_export_audio_status();
  EXPECT_FALSE(status->click_on.load());
  EXPECT_EQ(status->click_volume.load(), 0.0f);
  EXPECT_EQ(status->bpm.load(), 100.0f);
  EXPECT_EQ(status->passthrough_gain.load(), 1.0f);
}

TEST(AudioStatus, ClickTempoIsHeldToItsRanges) {
  struct Case {
    double bpm;
    std::uint64_t beats;
    float want_bpm;
    std::uint32_t want_beats;
  };
  // Tempo is held to 20 to 400 and beats to 1 to 16, so 5.0 with 0 beats becomes 20 with 1. NaN
  // needs its own care: comparisons with it are false, so std::clamp alone would pass it through,
  // yet 20 is expected.
  const Case cases[] = {
      {120.0, 4, 120.0f, 4}, {5.0, 0, 20.0f, 1},       {1000.0, 99, 400.0f, 16},
      {NAN, 16, 20.0f, 16},  {INFINITY, 1, 400.0f, 1}, {-INFINITY, 17, 20.0f, 16},
  };
  for (const auto& c : cases) {
    // A fresh status for each case keeps an earlier result from hiding a store that did nothing.
    AudioStatus status;
    store_click_tempo(status, c.bpm, c.beats);
    EXPECT_EQ(status.bpm.load(), c.want_bpm) << c.bpm;
    EXPECT_EQ(status.beats.load(), c.want_beats) << c.beats;
  }
}

}  // namespace
}  // namespace vantrel::engine
