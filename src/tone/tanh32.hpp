#pragma once
// The tanh of the distortion curves, which run four times per sample and
// stage. Near 0 it sums the odd series in 64 bits; elsewhere it takes the
// 32-bit exponential, whose relative error the quotient no longer magnifies
// there. Either way the result is within one step of the true value, and
// faster than the C library's 32-bit tanh.
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

namespace vantrel::tone {

// Below this magnitude the series is summed, from here on the exponential.
inline constexpr double tanh32_series_limit = 0.55;

// The series' coefficients after the leading term, highest power first, as
// added in turn (the signs included).
inline constexpr std::array<double, 9> tanh32_series = {
    443861162.0 / 1856156927625.0,
    -6404582.0 / 10854718875.0,
    929569.0 / 638512875.0,
    -21844.0 / 6081075.0,
    1382.0 / 155925.0,
    -62.0 / 2835.0,
    17.0 / 315.0,
    -2.0 / 15.0,
    1.0 / 3.0,
};

// The series' sum by Horner's rule, each coefficient added in turn, written
// out so that no loop sits inside the curve.
template <std::size_t... I>
inline double tanh32_series_sum(double z, std::index_sequence<I...>) noexcept {
  double s = 0.0;
  ((s = I == 0 ? tanh32_series[0] : s * z + tanh32_series[I]), ...);
  return s;
}

inline float tanh32(float x) noexcept {
  const double v = x;
  const double magnitude = std::fabs(v);
  if (magnitude < tanh32_series_limit) {
    const double z = v * v;
    const double s = tanh32_series_sum(z, std::make_index_sequence<tanh32_series.size()>());
    return static_cast<float>(v - v * z * s);
  }
  const double e = std::exp(static_cast<float>(-2.0 * magnitude));
  return static_cast<float>(std::copysign((1.0 - e) / (1.0 + e), v));
}

}  // namespace vantrel::tone
