/*
 * Turns a shape, a frequency, a q and a gain into the coefficients of one biquad section, and
 * clears history that has decayed to almost nothing. A section starts as a pass-through and is
 * then designed; designing it again later writes coefficients only, so the signal history carries
 * on across the change. Shape and rate are read from the section itself, so both must be set
 * before a design.
 */
#include "tone/block_filter.hpp"

#include <cmath>
#include <numbers>

namespace vantrel::tone {

namespace {

// The sign is kept for values that stay. A NaN compares false and comes back unchanged, so this
// does not repair a poisoned history.
double flushed(double value) { return std::fabs(value) < smallest_normal_float ? 0.0 : value; }

}  // namespace

void BlockFilter::flush_denormals() noexcept {
  x1 = flushed(x1);
  x2 = flushed(x2);
  y1 = flushed(y1);
  y2 = flushed(y2);
}

BlockFilter new_block_filter(FilterShape shape, double rate) noexcept {
  BlockFilter filter;
  filter.rate = rate;
  filter.shape = shape;
  return filter;
}

BlockFilter make_block_filter(FilterShape shape, double rate, float frequency, float q,
                              float gain_db) noexcept {
  BlockFilter filter = new_block_filter(shape, rate);
  design_filter(filter, frequency, q, gain_db);
  return filter;
}

void design_filter(BlockFilter& filter, float frequency, float q, float gain_db) noexcept {
  // fmax/fmin take the other operand when one is NaN.
  const double f = std::fmin(std::fmax(static_cast<double>(frequency), 10.0), 0.49 * filter.rate);
  // The limit of 0.49 x rate keeps w0 below pi, so the sine and alpha stay above 0: at 48000 Hz, a
  // request for 30000 Hz becomes 23520 Hz.
  const double w0 = 2.0 * std::numbers::pi * f / filter.rate;
  const double cos_w0 = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * static_cast<double>(std::fmax(q, 0.05f)));
  // Far beyond any setting, but it keeps 10^(g / 40) finite.
  const double g =
      std::isfinite(gain_db) ? std::fmin(std::fmax(static_cast<double>(gain_db), -200.0), 200.0) : 0.0;
  // The square root of the linear gain, because the peaking filter and the shelves apply it twice:
  // 12 dB gives a = 1.995, and the peak reaches a * a = 3.98, which is 12 dB. At 0 dB a is 1,
  // numerator and denominator match, and those shapes pass the signal unchanged.
  const double a = std::pow(10.0, g / 40.0);
  const double two_sqrt_a_alpha = 2.0 * std::sqrt(a) * alpha;

  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a0 = 1.0, a1 = 0.0, a2 = 0.0;
  switch (filter.shape) {
    case FilterShape::low_pass:
      b0 = (1.0 - cos_w0) / 2.0;
      b1 = 1.0 - cos_w0;
      b2 = b0;
      a0 = 1.0 + alpha;
      a1 = -2.0 * cos_w0;
      a2 = 1.0 - alpha;
      break;
    case FilterShape::high_pass:
      b0 = (1.0 + cos_w0) / 2.0;
      b1 = -(1.0 + cos_w0);
      b2 = b0;
      a0 = 1.0 + alpha;
      a1 = -2.0 * cos_w0;
      a2 = 1.0 - alpha;
      break;
    case FilterShape::band_pass:
      b0 = alpha;
      b1 = 0.0;
      b2 = -alpha;
      a0 = 1.0 + alpha;
      a1 = -2.0 * cos_w0;
      a2 = 1.0 - alpha;
      break;
    case FilterShape::peaking:
      b0 = 1.0 + alpha * a;
      b1 = -2.0 * cos_w0;
      b2 = 1.0 - alpha * a;
      a0 = 1.0 + alpha / a;
      a1 = -2.0 * cos_w0;
      a2 = 1.0 - alpha / a;
      break;
    case FilterShape::low_shelf:
      b0 = a * ((a + 1.0) - (a - 1.0) * cos_w0 + two_sqrt_a_alpha);
      b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * cos_w0);
      b2 = a * ((a + 1.0) - (a - 1.0) * cos_w0 - two_sqrt_a_alpha);
      a0 = (a + 1.0) + (a - 1.0) * cos_w0 + two_sqrt_a_alpha;
      a1 = -2.0 * ((a - 1.0) + (a + 1.0) * cos_w0);
      a2 = (a + 1.0) + (a - 1.0) * cos_w0 - two_sqrt_a_alpha;
      break;
    case FilterShape::high_shelf:
      b0 = a * ((a + 1.0) + (a - 1.0) * cos_w0 + two_sqrt_a_alpha);
      b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cos_w0);
      b2 = a * ((a + 1.0) + (a - 1.0) * cos_w0 - two_sqrt_a_alpha);
      a0 = (a + 1.0) - (a - 1.0) * cos_w0 + two_sqrt_a_alpha;
      a1 = 2.0 * ((a - 1.0) - (a + 1.0) * cos_w0);
      a2 = (a + 1.0) - (a - 1.0) * cos_w0 - two_sqrt_a_alpha;
      break;
  }
  filter.b0 = b0 / a0;
  filter.b1 = b1 / a0;
  filter.b2 = b2 / a0;
  filter.a1 = a1 / a0;
  filter.a2 = a2 / a0;
}

}  // namespace vantrel::tone
