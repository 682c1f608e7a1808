#include "tone/tanh_run.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vantrel::tone {

namespace {

// exp(t) = 2^k exp(r), t = k ln 2 + r with |r| <= ln 2 / 2; exp(r) by its
// series to the 12th power (truncation below 2e-16 of the value).
constexpr double kShifter = 0x1.8p52;  // adding it rounds to an integer kept in the low bits
constexpr double kInvLn2 = 0x1.71547652b82fep0;
constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;  // low bits zero: k * kLn2Hi is exact
constexpr double kLn2Lo = 0x1.ef35793c7673p-45;
constexpr double kSeries[] = {1.0 / 479001600.0,
                              1.0 / 39916800.0,
                              1.0 / 3628800.0,
                              1.0 / 362880.0,
                              1.0 / 40320.0,
                              1.0 / 5040.0,
                              1.0 / 720.0,
                              1.0 / 120.0,
                              1.0 / 24.0,
                              1.0 / 6.0,
                              0.5,
                              1.0,
                              1.0};
// tanh32's odd series, highest power first.
constexpr double kOdd[] = {443861162.0 / 1856156927625.0,
                           -6404582.0 / 10854718875.0,
                           929569.0 / 638512875.0,
                           -21844.0 / 6081075.0,
                           1382.0 / 155925.0,
                           -62.0 / 2835.0,
                           17.0 / 315.0,
                           -2.0 / 15.0,
                           1.0 / 3.0};
// Past 44 the result is 1 in 32 bits; the bound keeps 2^k normal and takes
// infinity and not-a-number to a finite exponent.
constexpr double kLargest = 44.0;
constexpr double kSeriesBelow = 0.55;
// From 9.01 on, 1 - tanh is below half a 32-bit step under 1.
constexpr double kSaturated = 9.5;

// The plain form: one sample. The vector form below does exactly these
// operations in this order on every lane.
float tanh_lane(float x) noexcept {
  const double v = x;
  const double magnitude = std::fabs(v);
  const double z = v * v;
  double s = kOdd[0];
  for (std::size_t i = 1; i < std::size(kOdd); ++i) s = s * z + kOdd[i];
  const double series = v - v * z * s;
  const double t = magnitude < kLargest ? -2.0 * magnitude : -2.0 * kLargest;
  const double shifted = t * kInvLn2 + kShifter;
  const double k = shifted - kShifter;
  const double r = (t - k * kLn2Hi) - k * kLn2Lo;
  double p = kSeries[0];
  for (std::size_t i = 1; i < std::size(kSeries); ++i) p = p * r + kSeries[i];
  // The low bits of `shifted` hold k; k + 1023 lies within 1 .. 1023.
  const std::uint64_t scale = (std::bit_cast<std::uint64_t>(shifted) + 1023u) << 52;
  const double e = p * std::bit_cast<double>(scale);
  const double quotient = std::copysign((1.0 - e) / (1.0 + e), v);
  const double y = magnitude < kSeriesBelow ? series : quotient;
  return x != x ? x : static_cast<float>(y);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) __m256d odd_series(__m256d v) noexcept {
  const __m256d z = _mm256_mul_pd(v, v);
  __m256d s = _mm256_set1_pd(kOdd[0]);
  for (std::size_t i = 1; i < std::size(kOdd); ++i)
    s = _mm256_add_pd(_mm256_mul_pd(s, z), _mm256_set1_pd(kOdd[i]));
  return _mm256_sub_pd(v, _mm256_mul_pd(_mm256_mul_pd(v, z), s));
}

__attribute__((target("avx2"))) __m256d quotient_of(__m256d v, __m256d magnitude) noexcept {
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d in_range = _mm256_cmp_pd(magnitude, _mm256_set1_pd(kLargest), _CMP_LT_OQ);
  const __m256d t = _mm256_blendv_pd(_mm256_set1_pd(-2.0 * kLargest),
                                     _mm256_mul_pd(_mm256_set1_pd(-2.0), magnitude), in_range);
  const __m256d shifter = _mm256_set1_pd(kShifter);
  const __m256d shifted = _mm256_add_pd(_mm256_mul_pd(t, _mm256_set1_pd(kInvLn2)), shifter);
  const __m256d k = _mm256_sub_pd(shifted, shifter);
  const __m256d r = _mm256_sub_pd(_mm256_sub_pd(t, _mm256_mul_pd(k, _mm256_set1_pd(kLn2Hi))),
                                  _mm256_mul_pd(k, _mm256_set1_pd(kLn2Lo)));
  __m256d p = _mm256_set1_pd(kSeries[0]);
  for (std::size_t i = 1; i < std::size(kSeries); ++i)
    p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(kSeries[i]));
  const __m256i scale =
      _mm256_slli_epi64(_mm256_add_epi64(_mm256_castpd_si256(shifted), _mm256_set1_epi64x(1023)), 52);
  const __m256d e = _mm256_mul_pd(p, _mm256_castsi256_pd(scale));
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d ratio = _mm256_div_pd(_mm256_sub_pd(one, e), _mm256_add_pd(one, e));
  return _mm256_or_pd(_mm256_andnot_pd(sign, ratio), _mm256_and_pd(sign, v));
}

// Four lanes, each exactly as `tanh_lane`. Where every lane lies on one side
// of the series' bound the other side's work is skipped, and where every
// lane is past `kSaturated` the result is 1 with the lane's sign, which is
// what the quotient rounds to there.
__attribute__((target("avx2"))) __m128 tanh_four(__m128 x) noexcept {
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d v = _mm256_cvtps_pd(x);
  const __m256d magnitude = _mm256_andnot_pd(sign, v);
  const int small = _mm256_movemask_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(kSeriesBelow), _CMP_LT_OQ));
  __m256d y;
  if (small == 0xf) {
    y = odd_series(v);
  } else if (_mm256_movemask_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(kSaturated), _CMP_GE_OQ)) == 0xf) {
    y = _mm256_or_pd(_mm256_set1_pd(1.0), _mm256_and_pd(sign, v));
  } else if (small == 0) {
    y = quotient_of(v, magnitude);
  } else {
    const __m256d in_series = _mm256_cmp_pd(magnitude, _mm256_set1_pd(kSeriesBelow), _CMP_LT_OQ);
    y = _mm256_blendv_pd(quotient_of(v, magnitude), odd_series(v), in_series);
  }
  const __m128 f = _mm256_cvtpd_ps(y);
  return _mm_blendv_ps(f, x, _mm_cmp_ps(x, x, _CMP_UNORD_Q));
}

__attribute__((target("avx2"))) void tanh_run_avx2(const float* in, float* out, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128 a = tanh_four(_mm_loadu_ps(in + i));
    const __m128 b = tanh_four(_mm_loadu_ps(in + i + 4));
    _mm_storeu_ps(out + i, a);
    _mm_storeu_ps(out + i + 4, b);
  }
  for (; i < n; ++i) out[i] = tanh_lane(in[i]);
}

// Decided once, at load time.
const bool has_avx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

void tanh_run(const float* in, float* out, std::size_t n) noexcept VANTREL_NONBLOCKING {
#if defined(__x86_64__)
  if (has_avx2) {
    tanh_run_avx2(in, out, n);
    return;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) out[i] = tanh_lane(in[i]);
}

float tanh_of(float x) noexcept VANTREL_NONBLOCKING { return tanh_lane(x); }

}  // namespace vantrel::tone
