#pragma once
// The tanh of the distortion curves, which run four times per sample and
// stage. It is worked out through a 64-bit exponential and then rounded, which
// is both closer to the true value than the C library's 32-bit tanh and about
// twice as fast.
#include <cmath>

namespace vantrel::tone {

inline float tanh32(float x) noexcept {
  const double v = x;
  const double magnitude = std::fabs(v);
  // Near 0 the quotient below loses relative precision; the series does not.
  if (magnitude < 0x1p-12) return static_cast<float>(v - v * v * v / 3.0);
  const double e = std::exp(-2.0 * magnitude);
  return static_cast<float>(std::copysign((1.0 - e) / (1.0 + e), v));
}

}  // namespace vantrel::tone
