/*
 * Checks frame arithmetic and conversions from floating point at the edges of their integer types.
 * Results that don't fit must stop at the nearest end of the range, because signed overflow and
 * out-of-range casts are undefined in C++.
 */
#include "base/frames.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vantrel::base {
namespace {

TEST(Frames, SaturatingArithmeticHoldsAtTheEnds) {
  struct Case {
    Frame a, b, sum, difference, product;
  };
  // Each row gives one pair's three results. For -5 and frame_min the difference is 2^63 - 5,
  // which still fits as frame_max - 4, while 5 and frame_min give 2^63 + 5 and stop at frame_max.
  // Two negative factors overflow upwards, factors of mixed sign downwards.
  const Case cases[] = {
      {1, 2, 3, -1, 2},
      {frame_max, 1, frame_max, frame_max - 1, frame_max},
      {frame_min, -1, frame_min, frame_min + 1, frame_max},
      {frame_min, 1, frame_min + 1, frame_min, frame_min},
      {frame_max, -frame_max, 0, frame_max, frame_min},
      {-5, frame_min, frame_min, frame_max - 4, frame_max},
      {5, frame_min, frame_min + 5, frame_max, frame_min},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sat_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(sat_sub(c.a, c.b), c.difference) << c.a << " - " << c.b;
    EXPECT_EQ(sat_mul(c.a, c.b), c.product) << c.a << " * " << c.b;
  }
}

TEST(Frames, SecondsBecomeTheNearestFrameWithHalvesAwayFromZero) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    Frame frames;
  };
  // One second is 48000 frames. Half a frame rounds to 1 or -1 and 0.4 of a frame to 0.
  const Case cases[] = {
      {1.0, 48000},     {0.5 / 48000, 1},  {-0.5 / 48000, -1}, {1.5 / 48000, 2}, {nan, 0},
      {inf, frame_max}, {-inf, frame_min}, {1e300, frame_max}, {0.4 / 48000, 0}, {-1.0, -48000},
  };
  for (const auto& c : cases) EXPECT_EQ(seconds_to_frames(c.seconds), c.frames) << c.seconds;
}

TEST(Frames, FloatToIntegerSaturatesAndMapsNanToZero) {
  EXPECT_EQ(saturate_to<std::uint32_t>(-3.0), 0u);
  EXPECT_EQ(saturate_to<std::uint32_t>(1e12), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(saturate_to<std::int32_t>(std::numeric_limits<double>::quiet_NaN()), 0);
  // This is 2^63, one more than frame_max, which no double holds exactly. The negative one below
  // is exactly frame_min.
  EXPECT_EQ(saturate_to_i64(9223372036854775808.0), frame_max);
  EXPECT_EQ(saturate_to_i64(-9223372036854775808.0), frame_min);
}

}  // namespace
}  // namespace vantrel::base
