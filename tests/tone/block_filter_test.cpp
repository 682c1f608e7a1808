#include "tone/block_filter.hpp"
#include "tone/glide.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "signal_helpers.hpp"

namespace vantrel::tone {
namespace {

constexpr double rate = 48000.0;

double db(double gain) { return 20.0 * std::log10(gain); }

TEST(BlockFilter, DesignsMeetTheirDefiningGains) {
  struct Case {
    FilterShape shape;
    float frequency, q, gain_db;
    double probe_hz;
    double expected_db;
  };
  const double half_power = db(std::sqrt(0.5));
  const Case cases[] = {
      // At the corner a Butterworth low- or high-pass is 3 dB down; far from it, flat.
      {FilterShape::low_pass, 1000, 0.70710677f, 0, 1000, half_power},
      {FilterShape::low_pass, 1000, 0.70710677f, 0, 20, 0.0},
      {FilterShape::high_pass, 1000, 0.70710677f, 0, 1000, half_power},
      {FilterShape::high_pass, 100, 0.70710677f, 0, 15000, 0.0},
      // A resonant low-pass peaks at q at its corner.
      {FilterShape::low_pass, 2000, 4.0f, 0, 2000, db(4.0)},
      // The band-pass reaches exactly 0 dB at its centre whatever its q.
      {FilterShape::band_pass, 550, 14.0f, 0, 550, 0.0},
      {FilterShape::band_pass, 98, 5.0f, 0, 98, 0.0},
      // The peaking filter reaches its gain at its centre and none far away.
      {FilterShape::peaking, 800, 1.0f, 9.0f, 800, 9.0},
      {FilterShape::peaking, 660, 1.6f, -8.0f, 660, -8.0},
      {FilterShape::peaking, 660, 1.6f, -8.0f, 20, 0.0},
      // Shelves: their whole gain on their side, half of it (in dB) at the corner.
      {FilterShape::low_shelf, 120, 0.70710677f, 12.0f, 15, 12.0},
      {FilterShape::low_shelf, 120, 0.70710677f, 12.0f, 120, 6.0},
      {FilterShape::low_shelf, 120, 0.70710677f, 12.0f, 12000, 0.0},
      {FilterShape::high_shelf, 5000, 0.70710677f, -6.0f, 5000, -3.0},
      {FilterShape::high_shelf, 5000, 0.70710677f, -6.0f, 22000, -6.0},
      {FilterShape::high_shelf, 5000, 0.70710677f, -6.0f, 50, 0.0},
  };
  for (const auto& c : cases) {
    BlockFilter filter = make_block_filter(c.shape, rate, c.frequency, c.q, c.gain_db);
    EXPECT_NEAR(testing::gain_db_at([&](std::span<float> s) { filter.process(s); }, c.probe_hz),
                c.expected_db, 0.1)
        << "shape " << int(c.shape) << " at " << c.frequency << " Hz, probed at " << c.probe_hz << " Hz";
  }
}

TEST(BlockFilter, OutOfRangeSettingsDesignAtTheNearestSafeOne) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float frequency, q, gain_db;
    float same_as_frequency, same_as_q, same_as_gain_db;
  };
  const Case cases[] = {
      {5, 0.7f, 3, 10, 0.7f, 3},      {30000, 0.7f, 3, 23520, 0.7f, 3},  {1000, 0.01f, 3, 1000, 0.05f, 3},
      {nan, 0.7f, 3, 10, 0.7f, 3},    {1000, nan, 3, 1000, 0.05f, 3},    {1000, 0.7f, nan, 1000, 0.7f, 0},
      {inf, 0.7f, 3, 23520, 0.7f, 3}, {1000, 0.7f, -inf, 1000, 0.7f, 0},
  };
  for (FilterShape shape : {FilterShape::low_pass, FilterShape::peaking, FilterShape::high_shelf}) {
    for (const auto& c : cases) {
      const BlockFilter got = make_block_filter(shape, rate, c.frequency, c.q, c.gain_db);
      const BlockFilter want =
          make_block_filter(shape, rate, c.same_as_frequency, c.same_as_q, c.same_as_gain_db);
      EXPECT_EQ(got.b0, want.b0) << c.frequency << " " << c.q << " " << c.gain_db;
      EXPECT_EQ(got.b1, want.b1);
      EXPECT_EQ(got.b2, want.b2);
      EXPECT_EQ(got.a1, want.a1);
      EXPECT_EQ(got.a2, want.a2);
    }
  }
}

TEST(BlockFilter, RedesignKeepsTheHistory) {
  BlockFilter filter = make_block_filter(FilterShape::low_pass, rate, 500, 0.7f, 0);
  for (int n = 0; n < 10; ++n) filter.process(n % 3 == 0 ? 1.0f : -0.5f);
  const BlockFilter before = filter;
  design_filter(filter, 3000, 2.0f, 0);
  EXPECT_EQ(filter.x1, before.x1);
  EXPECT_EQ(filter.x2, before.x2);
  EXPECT_EQ(filter.y1, before.y1);
  EXPECT_EQ(filter.y2, before.y2);
  EXPECT_NE(filter.b0, before.b0);
}

TEST(BlockFilter, NewSectionPassesItsInputThrough) {
  BlockFilter filter = new_block_filter(FilterShape::high_shelf, rate);
  for (float x : {1.0f, -0.25f, 0.125f, 3.0f}) EXPECT_EQ(filter.process(x), x);
}

TEST(BlockFilter, SilenceLeavesNoDenormalHistoryOnceFlushed) {
  BlockFilter filter = make_block_filter(FilterShape::peaking, rate, 100, 8.0f, 12.0f);
  filter.process(1.0f);
  bool all_zero = false;
  for (int buffer = 0; buffer < 2000 && !all_zero; ++buffer) {
    for (int n = 0; n < 128; ++n) filter.process(0.0f);
    filter.flush_denormals();
    for (double v : {filter.x1, filter.x2, filter.y1, filter.y2}) {
      EXPECT_TRUE(v == 0.0 || std::fabs(v) >= smallest_normal_float) << v;
    }
    all_zero = filter.x1 == 0 && filter.x2 == 0 && filter.y1 == 0 && filter.y2 == 0;
  }
  EXPECT_TRUE(all_zero);
}

TEST(Glide, ReachesItsTargetExactlyAndNeverOvershoots) {
  struct Case {
    float from, to;
    double seconds;
  };
  const Case cases[] = {
      // A delay time in samples: 350 ms to 700 ms, with the delay's slow glide.
      {16800.0f, 33600.0f, 0.12}, {33600.0f, 960.0f, 0.12}, {1.0f, 0.0f, 0.02},
      {0.0f, 15.848932f, 0.02},   {120.0f, 12.0f, 0.02},    {0.5f, 0.5000005f, 0.02},
  };
  for (const auto& c : cases) {
    const float coefficient = glide_coefficient(c.seconds, rate);
    float value = c.from;
    float previous_step = INFINITY;
    int steps = 0;
    while (value != c.to && steps < 10 * 48000) {
      const float next = glide(value, c.to, coefficient);
      ASSERT_LE(std::fabs(c.to - next), std::fabs(c.to - value)) << c.from << " -> " << c.to;
      // No step outgrows the one before it by more than the value's own
      // resolution, which rounds every step; the last is at most the snap.
      const float step = std::fabs(next - value);
      const float resolution = std::nextafter(std::fabs(next), INFINITY) - std::fabs(next);
      ASSERT_LE(step, std::max(previous_step + resolution, glide_snap))
          << c.from << " -> " << c.to << " at " << value;
      previous_step = step;
      value = next;
      ++steps;
    }
    EXPECT_EQ(value, c.to) << c.from << " -> " << c.to << " stalled at " << value;
    // A one-pole glide settles within a few dozen time constants.
    EXPECT_LT(steps, 30 * c.seconds * rate) << c.from << " -> " << c.to;
  }
}

}  // namespace
}  // namespace vantrel::tone
