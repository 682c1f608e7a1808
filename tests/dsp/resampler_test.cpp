#include "dsp/resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace vantrel::dsp {
namespace {

TEST(Resampler, WholeChannelLengths) {
  struct Case {
    std::size_t samples;
    std::uint32_t rate;
    std::size_t converted;
  };
  const Case cases[] = {
      {44100, 44100, 48000}, {96000, 96000, 48000}, {0, 44100, 0},       {0, 48000, 0},
      {1, 24000, 2},         {1, 96000, 1},         {1310, 44100, 1426}, {7, 48000, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(resample_to_48k(std::vector<float>(c.samples, 0.25f), c.rate).size(), c.converted);
  }
}

TEST(Resampler, ConvertsATonePreciselyAndInTime) {
  // The converted channel is the same tone at 48000 Hz, starting at the same
  // instant (away from the two ends, where the filter meets the silence).
  for (const std::uint32_t rate : {8000u, 22050u, 44100u, 88200u, 96000u, 192000u, 384000u}) {
    SCOPED_TRACE(rate);
    const double hz = 1000.0;
    std::vector<float> x(rate / 2);
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    const auto y = resample_to_48k(x, rate);
    ASSERT_EQ(y.size(), 24000u);
    double worst = 0.0;
    for (std::size_t m = 2000; m < y.size() - 2000; ++m) {
      const double expected = 0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(m) / 48000.0);
      worst = std::max(worst, std::fabs(y[m] - expected));
    }
    EXPECT_LT(worst, 0.005);
  }
}

TEST(Resampler, RemovesWhatLiesAboveTheNewNyquist) {
  for (const auto& [rate, hz] : {std::pair{96000u, 30000.0}, std::pair{384000u, 100000.0}}) {
    SCOPED_TRACE(rate);
    std::vector<float> x(rate / 2);
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    const auto y = resample_to_48k(x, rate);
    double peak = 0.0;
    for (std::size_t m = 2000; m < y.size() - 2000; ++m) peak = std::max(peak, std::fabs(double{y[m]}));
    EXPECT_LT(peak, 0.5 * 0.01);  // at least 40 dB down
  }
}

TEST(Resampler, StreamingFirstOutputAfter33Samples) {
  Resampler r = new_resampler(44100);
  std::vector<float> out;
  for (int i = 0; i < 32; ++i) resample_push_to_vec(r, 1.0f, out);
  EXPECT_TRUE(out.empty());
  resample_push_to_vec(r, 1.0f, out);
  EXPECT_EQ(out.size(), 1u);
}

TEST(Resampler, AFullRingDropsOutputsAndTheStreamStaysInTime) {
  // One resampler feeds a list, the other a ring of 8 that is emptied only
  // now and then. The ring keeps the first 8 outputs made after each
  // emptying, equal to the list's outputs of the same numbers: the drops
  // shifted nothing.
  Resampler listed = new_resampler(44100), ringed = new_resampler(44100);
  auto [producer, consumer] = base::make_spsc_ring<float>(8);
  std::vector<float> all;
  std::size_t emptied_at = 0;  // outputs made when the ring was last emptied
  for (int i = 0; i < 3000; ++i) {
    const float v = std::sin(0.05f * static_cast<float>(i));
    resample_push_to_vec(listed, v, all);
    resample_push(ringed, v, producer);
    if (i % 100 == 99) {
      std::vector<float> kept(16);
      kept.resize(consumer.pop(kept.data(), kept.size()));
      ASSERT_EQ(kept.size(), std::min<std::size_t>(8, all.size() - emptied_at));
      for (std::size_t k = 0; k < kept.size(); ++k) ASSERT_EQ(kept[k], all[emptied_at + k]);
      emptied_at = all.size();
    }
  }
}

TEST(Resampler, RateZeroStillMovesOn) {
  Resampler r = new_resampler(0);
  std::vector<float> out;
  for (int i = 0; i < 34; ++i) resample_push_to_vec(r, 1.0f, out);
  EXPECT_FALSE(out.empty());
  EXPECT_TRUE(resample_to_48k({1.0f, 2.0f}, 0).empty());
}

}  // namespace
}  // namespace vantrel::dsp
