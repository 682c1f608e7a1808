/*
 * Pins the click generator's output at 48 kHz against fixed sample values for both pitches, and
 * checks that no sample's magnitude passes 1.0.
 */
#include "engine/click_sound.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::engine {
namespace {

TEST(ClickSound, HasTheKnownSamplesOfBothPitches) {
  const auto normal = click_samples(click_hz, 48000);
  const auto accent = click_samples(accent_click_hz, 48000);
  ASSERT_EQ(normal.size(), 4800u);
  ASSERT_EQ(accent.size(), 4800u);
  struct Case {
    const std::vector<float>& sound;
    int index;
    double value;
    double tolerance;
  };
  // At index 1000 the two pitches have opposite signs, so this table fails if the two sounds are
  // swapped; at index 0 they agree.
  const Case cases[] = {
      {normal, 0, 0.177904, 1e-6},     {accent, 0, 0.177904, 1e-6},    {normal, 1, -0.51719, 1e-5},
      {normal, 1000, -0.434039, 1e-6}, {accent, 1000, 0.434039, 1e-6}, {normal, 4799, -0.0000366, 1e-7},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.sound[c.index], c.value, c.tolerance) << "sample " << c.index;
}

TEST(ClickSound, NeverExceedsFullScale) {
  for (double hz : {click_hz, accent_click_hz}) {
    for (float v : click_samples(hz, 48000)) ASSERT_LE(std::fabs(v), 1.0f) << hz;
  }
}

}  // namespace
}  // namespace vantrel::engine
