/*
 * Checks how the shared audio status becomes a meter reading: peaks turn into decibels, with -120
 * as the floor, and taking a reading clears them, so the next one finds silence. Two tests take
 * readings directly, one after filling the shared values by hand; the last runs the thread that
 * hands readings to a callback.
 */
#include "app/meters.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

namespace vantrel::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Meters, WithoutSoundEverythingIsQuiet) {
  const AudioShared shared = make_audio_state().shared;
  const MeterReading reading = take_meter_reading(shared);
  EXPECT_FALSE(reading.running);
  EXPECT_EQ(reading.inDb, -120.0f);
  EXPECT_EQ(reading.outDb, -120.0f);
  EXPECT_THAT(reading.channelsDb, IsEmpty());
  EXPECT_FALSE(reading.gapsMs);
  EXPECT_EQ(reading.mode, engine::TransportState::stopped);
  EXPECT_THAT(reading.peaks, IsEmpty());
}

TEST(Meters, EachPeakIsReportedOnce) {
  const AudioShared shared = make_audio_state().shared;
  engine::AudioStatus& status = *shared.status;
  // More channels than a reading reports: the list is cut to 16.
  status.channel_count.store(24);
  status.channel_peaks[1].store(0.1f);
  status.in_peak.store(1.0f);
  status.max_gap_us.store(3000);
  status.min_gap_us.store(2500);
  // 480 frames come out as 10 ms, which is a rate of 48000 per second.
  status.held_frames.store(480);
  // A number that matches no transport state reads as stopped.
  status.mode.store(7);
  shared.live_peaks->append(std::vector<float>{0.25f, 0.5f});
  shared.tuner_hz->store(110.0f);
  const MeterReading first = take_meter_reading(shared);
  EXPECT_EQ(first.channelsDb.size(), 16u);
  EXPECT_FLOAT_EQ(first.channelsDb[1], -20.0f);
  EXPECT_EQ(first.inDb, 0.0f);
  // Microseconds become milliseconds, with the smallest gap first.
  EXPECT_EQ(first.gapsMs, std::make_pair(2.5f, 3.0f));
  EXPECT_EQ(first.heldMs, 10.0f);
  EXPECT_EQ(first.mode, engine::TransportState::stopped);
  EXPECT_THAT(first.peaks, ElementsAre(0.25f, 0.5f));
  EXPECT_EQ(first.tunerHz, 110.0f);
  const MeterReading second = take_meter_reading(shared);
  EXPECT_EQ(second.inDb, -120.0f);
  EXPECT_EQ(second.channelsDb[1], -120.0f);
  EXPECT_THAT(second.peaks, IsEmpty());
}

TEST(Meters, TheThreadEndsWhenAnEmitFails) {
  const AudioShared shared = make_audio_state().shared;
  std::atomic<int> emitted{0};
  // The third call returns false, which ends the thread; otherwise the join below would never
  // return.
  auto thread = start_meters_thread(shared, [&](const MeterReading&) { return ++emitted < 3; });
  ASSERT_TRUE(thread);
  thread->join();
  EXPECT_EQ(emitted.load(), 3);
}

}  // namespace
}  // namespace vantrel::app
