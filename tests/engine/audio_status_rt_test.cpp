/*
 * Checks the realtime side of the audio status: peaks that are held until read, the extremes of
 * callback gaps, and the reset at sound start. The updates run under an AllocationGuard, because
 * they must not allocate. The values live in atomics inside AudioStatus, which the helper
 * functions change in place and the tests read back.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/audio_status.hpp"
#include "support/allocation_counter.hpp"

namespace vantrel::engine {
namespace {

TEST(AudioStatusRealtime, PeaksAreHeldAndReportedOnce) {
  AudioStatus status;
  testing::AllocationGuard guard;
  raise_peak(status.in_peak, 0.25f);
  raise_peak(status.in_peak, 0.75f);
  raise_peak(status.in_peak, 0.5f);
  // NaN must leave the held peak alone; if it were stored, the 0.75 would be lost.
  raise_peak(status.in_peak, NAN);
  EXPECT_EQ(take_peak(status.in_peak), 0.75f);
  EXPECT_EQ(take_peak(status.in_peak), 0.0f);  // a read right after a read sees 0
  EXPECT_EQ(guard.allocations(), 0u);
}

TEST(AudioStatusRealtime, GapsKeepTheirExtremes) {
  AudioStatus status;
  testing::AllocationGuard guard;
  // The largest and smallest gaps sit in the middle of the sequence, so keeping just the first or
  // last value would fail.
  for (std::uint32_t gap : {2900u, 2600u, 3100u, 2700u}) {
    store_max(status.max_gap_us, gap);
    store_min(status.min_gap_us, gap);
  }
  EXPECT_EQ(status.max_gap_us.load(), 3100u);
  EXPECT_EQ(status.min_gap_us.load(), 2600u);
  EXPECT_EQ(guard.allocations(), 0u);
}

TEST(AudioStatusRealtime, SoundStartResetsLiveValuesAndKeepsSettingsAndLastTake) {
  AudioStatus status;
  // Every field gets a value different from what a reset would give it, so a field that is skipped
  // or wrongly cleared shows up below.
  status.in_peak.store(0.9f);
  status.out_peak.store(0.8f);
  status.channel_peaks[3].store(0.7f);
  status.dropouts.store(5);
  status.recorded.store(48000);
  status.overruns.store(12);
  status.position.store(96000);
  status.mode.store(3);
  status.input_rate.store(44100);
  status.channel_count.store(2);
  status.in_period.store(256);
  status.out_period.store(256);
  status.held_frames.store(300);
  status.max_gap_us.store(6000);
  status.min_gap_us.store(5000);
  status.record_from.store(24000);
  status.bpm.store(140.0f);
  status.monitor.store(true);
  status.probe.stage.store(3);
  {
    testing::AllocationGuard guard;
    reset_for_sound_start(status, 1);
    EXPECT_EQ(guard.allocations(), 0u);
  }
  EXPECT_EQ(status.in_peak.load(), 0.0f);
  EXPECT_EQ(status.out_peak.load(), 0.0f);
  EXPECT_EQ(status.channel_peaks[3].load(), 0.0f);
  EXPECT_EQ(status.dropouts.load(), 0u);
  EXPECT_EQ(status.recorded.load(), 0u);
  EXPECT_EQ(status.overruns.load(), 0u);
  EXPECT_EQ(status.position.load(), 0);
  EXPECT_EQ(status.mode.load(), 0);
  EXPECT_EQ(status.input_rate.load(), 0u);
  EXPECT_EQ(status.channel_count.load(), 0u);
  // The three were set to 256, 256 and 300, so any one left behind makes the sum nonzero.
  EXPECT_EQ(status.in_period.load() + status.out_period.load() + status.held_frames.load(), 0u);
  EXPECT_EQ(status.max_gap_us.load(), 0u);
  // The minimum restarts at a marker, not at 0, since no later gap could be lower than 0.
  EXPECT_EQ(status.min_gap_us.load(), no_gap_yet);
  EXPECT_EQ(status.input_channel.load(), 1u);
  EXPECT_EQ(status.record_from.load(), 24000);
  EXPECT_EQ(status.bpm.load(), 140.0f);
  EXPECT_TRUE(status.monitor.load());
  EXPECT_EQ(status.probe.stage.load(), 3);
}

}  // namespace
}  // namespace vantrel::engine
