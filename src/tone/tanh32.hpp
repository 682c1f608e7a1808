#pragma once
// The tanh of the distortion curves, which run four times per sample and
// stage. Near 0 it sums the odd series in 64 bits; elsewhere it takes the
// 32-bit exponential, whose relative error the quotient no longer magnifies
// there. Either way the result is within one step of the true value, and
// faster than the C library's 32-bit tanh.
#include <cmath>

namespace vantrel::tone {

inline float tanh32(float x) noexcept {
  const double v = x;
  const double magnitude = std::fabs(v);
  if (magnitude < 0.55) {
    const double z = v * v;
    double s = 443861162.0 / 1856156927625.0;
    s = s * z - 6404582.0 / 10854718875.0;
    s = s * z + 929569.0 / 638512875.0;
    s = s * z - 21844.0 / 6081075.0;
    s = s * z + 1382.0 / 155925.0;
    s = s * z - 62.0 / 2835.0;
    s = s * z + 17.0 / 315.0;
    s = s * z - 2.0 / 15.0;
    s = s * z + 1.0 / 3.0;
    return static_cast<float>(v - v * z * s);
  }
  const double e = std::exp(static_cast<float>(-2.0 * magnitude));
  return static_cast<float>(std::copysign((1.0 - e) / (1.0 + e), v));
}

}  // namespace vantrel::tone
