/*
 * Checks the reverb's impulse responses by measurement: length and pre-delay, total energy, and
 * the decay time read back from the sound itself. synthesize_reverb gives the raw noise, while
 * reverb_impulse hands out shared impulses of unit energy from a cache that tells them apart by
 * kind and by decay in hundredths of a second. The helpers ahead of the tests do the measuring.
 */
#include "tone/reverb_impulse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tone/block_filter.hpp"

namespace vantrel::tone {
namespace {

constexpr double kRate = 48000.0;

double energy(const std::vector<float>& x) {
  double e = 0.0;
  for (const float v : x) e += static_cast<double>(v) * v;
  return e;
}

std::size_t leading_zeros(const std::vector<float>& x) {
  std::size_t n = 0;
  while (n < x.size() && x[n] == 0.0f) ++n;
  return n;
}

// The -60 dB time the way rooms are measured, in one band: the
// backward-integrated energy from the first sound, a straight line fitted to
// its fall from -5 to -35 dB, extended to -60 dB. The band lies low (100 to
// 250 Hz), below the darkening that by design shortens the upper bands.
double t60(const std::vector<float>& impulse) {
  const std::size_t start = leading_zeros(impulse);
  std::vector<BlockFilter> band;
  // Running each filter twice steepens the band's edges; every pass needs its own filter, as each
  // carries its own state.
  for (int i = 0; i < 2; ++i) {
    band.push_back(make_block_filter(FilterShape::high_pass, kRate, 100.0f, 0.70710677f));
    band.push_back(make_block_filter(FilterShape::low_pass, kRate, 250.0f, 0.70710677f));
  }
  std::vector<float> x(impulse.begin() + static_cast<std::ptrdiff_t>(start), impulse.end());
  for (float& v : x)
    for (BlockFilter& f : band) v = f.process(v);
  std::vector<double> curve(x.size());
  double sum = 0.0;
  // Summing from the end makes curve[i] the energy still to come at sample i, so curve[0] is the
  // total and the level starts at 0 dB.
  for (std::size_t i = x.size(); i-- > 0;) {
    sum += static_cast<double>(x[i]) * x[i];
    curve[i] = sum;
  }
  double n = 0, st = 0, sd = 0, stt = 0, std_ = 0;
  for (std::size_t i = 0; i < curve.size(); ++i) {
    const double level = 10.0 * std::log10(curve[i] / curve[0]);
    if (level > -5.0 || level < -35.0) continue;
    const double t = static_cast<double>(i) / kRate;
    n += 1;
    st += t;
    sd += level;
    stt += t * t;
    std_ += t * level;
  }
  const double slope = (n * std_ - st * sd) / (n * stt - st * st);  // dB per second
  // The slope is negative: a fall of 50 dB per second gives -60 / -50 = 1.2 s.
  return -60.0 / slope;
}

TEST(ReverbImpulse, LengthsAndPreDelays) {
  struct Case {
    std::size_t kind;
    std::size_t length;
    std::size_t zeros;
  };
  // The length is decay × rate plus an extra: 1.2 × 48000 = 57600, and 57984 has 384 more for the
  // pre-delay. Kind 3 gets 2400 more without leading zeros, and kind 7 gives the same numbers as
  // kind 0.
  const Case cases[] = {{0, 57984, 384}, {1, 57600, 0}, {2, 58560, 960}, {3, 60000, 0}, {7, 57984, 384}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto impulse = reverb_impulse(c.kind, 1.2f, kRate);
    EXPECT_EQ(impulse->size(), c.length);
    EXPECT_EQ(leading_zeros(*impulse), c.zeros);
  }
}

TEST(ReverbImpulse, NoiseStartsFromTheFirstValueOfTheGenerator) {
  // This comes to about -0.99998, so kind 0 starts near -0.65.
  const double first_noise = 2.0 * 16807.0 / 2147483647.0 - 1.0;
  const std::pair<std::size_t, double> cases[] = {{0, 0.35}, {1, 0.05}, {2, 0.25}};
  for (const auto& [kind, start] : cases) {
    const auto raw = synthesize_reverb(kind, 1.2f, kRate);
    EXPECT_NEAR(raw[leading_zeros(raw)], (1.0 - start) * first_noise, 1e-6);
  }
}

TEST(ReverbImpulse, UnitEnergyAndDecayTimeAsAsked) {
  for (const std::size_t kind : {0u, 1u, 2u, 3u}) {
    for (const float decay : {0.4f, 1.2f, 3.0f}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " decay " << decay);
      const auto impulse = reverb_impulse(kind, decay, kRate);
      EXPECT_NEAR(energy(*impulse), 1.0, 1e-4);
      EXPECT_NEAR(t60(*impulse), decay, 0.1 * decay);
    }
  }
}

TEST(ReverbImpulse, CacheSharesByHundredthsAndForgetsTheOldest) {
  EXPECT_EQ(decay_hundredths(1.204f), 120u);
  EXPECT_EQ(decay_hundredths(1.196f), 120u);
  EXPECT_EQ(decay_hundredths(1.205f), 121u);
  EXPECT_EQ(decay_hundredths(-1.0f), 0u);
  EXPECT_EQ(decay_hundredths(NAN), 0u);
  EXPECT_EQ(decay_hundredths(1e30f), 4294967295u);

  // 0.504 and 0.496 both round to 50 hundredths, 0.505 to 51. Holding this pointer keeps the old
  // impulse alive, so the later comparison can't be fooled by a reused address.
  const auto first = reverb_impulse(1, 0.504f, kRate);
  EXPECT_EQ(reverb_impulse(1, 0.496f, kRate), first);  // the same share, not a copy
  EXPECT_NE(reverb_impulse(1, 0.505f, kRate), first);
  EXPECT_NE(reverb_impulse(0, 0.50f, kRate), first);
  for (int i = 0; i < 33; ++i) reverb_impulse(2, 0.2f + 0.01f * static_cast<float>(i), kRate);
  const auto again = reverb_impulse(1, 0.50f, kRate);
  EXPECT_NE(again, first);  // made anew
  EXPECT_EQ(*again, *first);
}

TEST(ReverbImpulse, ZeroDecayGivesAFiniteImpulse) {
  for (const std::size_t kind : {0u, 3u}) {
    const auto impulse = reverb_impulse(kind, 0.0f, kRate);
    for (const float v : *impulse) ASSERT_TRUE(std::isfinite(v));
  }
}

}  // namespace
}  // namespace vantrel::tone
