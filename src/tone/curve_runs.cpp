#include "tone/curve_runs.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "tone/tanh32.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define VANTREL_WIDE_CURVES 1
#endif

namespace vantrel::tone {

#if VANTREL_WIDE_CURVES
namespace {

// Past this magnitude tanh32's quotient is exactly 1 for every exponential
// of 2^-54 and below, so the exponent can be held at -40 (e^-40 < 2^-54)
// without changing a result, which keeps the exponential clear of its
// special ranges (underflow, infinity).
constexpr float kLowestExponent = -40.0f;

// The C library's 32-bit exponential (since glibc 2.27) works in 64 bits:
// x / ln 2 split into k / 32 + r, 2^(k/32) from a table, a cubic in r.
// Every float from -40 to -1.1 gives the same result with fused or separate
// multiply-adds, so the separate ones here give the library's bits whichever
// form of it runs.
alignas(64) constexpr std::uint64_t kTwoToTheThirtySeconds[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51, 0x3fef72b83c7d517b,
    0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1, 0x3fef06fe0a31b715, 0x3feef1a7373aa9cb,
    0x3feedea64c123422, 0x3feece086061892d, 0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429,
    0x3feea47eb03a5585, 0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d, 0x3feee89f995ad3ad,
    0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069, 0x3fef5818dcfba487, 0x3fef7c97337b9b5f,
    0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};
constexpr double kShift = 0x1.8p+52;
constexpr double kThirtyTwoOverLn2 = 0x1.71547652b82fep+0 * 32;
constexpr double kCubic[3] = {0x1.c6af84b912394p-5 / 32 / 32 / 32, 0x1.ebfce50fac4f3p-3 / 32 / 32,
                              0x1.62e42ff0c52d6p-1 / 32};

// exp(f) for four floats from -40 to -1.1 (a NaN stays a NaN), each
// rounded to 32 bits and widened again, as tanh32 receives it.
__attribute__((target("avx2"))) inline __m256d exponential4(__m128 f) noexcept {
  const __m256d xd = _mm256_cvtps_pd(f);
  const __m256d z = _mm256_mul_pd(_mm256_set1_pd(kThirtyTwoOverLn2), xd);
  const __m256d shifted = _mm256_add_pd(z, _mm256_set1_pd(kShift));
  const __m256i k = _mm256_castpd_si256(shifted);
  const __m256d r = _mm256_sub_pd(z, _mm256_sub_pd(shifted, _mm256_set1_pd(kShift)));
  const __m256i index = _mm256_and_si256(k, _mm256_set1_epi64x(31));
  const __m256i table =
      _mm256_i64gather_epi64(reinterpret_cast<const long long*>(kTwoToTheThirtySeconds), index, 8);
  const __m256d scale = _mm256_castsi256_pd(_mm256_add_epi64(table, _mm256_slli_epi64(k, 47)));
  const __m256d high = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(kCubic[0]), r), _mm256_set1_pd(kCubic[1]));
  const __m256d r2 = _mm256_mul_pd(r, r);
  __m256d y = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(kCubic[2]), r), _mm256_set1_pd(1.0));
  y = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(high, r2), y), scale);
  return _mm256_cvtps_pd(_mm256_cvtpd_ps(y));
}

// The series' sum, each coefficient added in turn, unrolled.
template <std::size_t... I>
__attribute__((target("avx2"))) inline __m256d series_sum(__m256d z, std::index_sequence<I...>) noexcept {
  __m256d s = _mm256_setzero_pd();
  ((s = I == 0 ? _mm256_set1_pd(tanh32_series[0])
               : _mm256_add_pd(_mm256_mul_pd(s, z), _mm256_set1_pd(tanh32_series[I]))),
   ...);
  return s;
}

// tanh32 of four floats: both of its sides where a lane needs the series,
// then the one its branch takes.
__attribute__((target("avx2"))) inline __m128 tanh4(__m128 x) noexcept {
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d v = _mm256_cvtps_pd(x);
  const __m256d magnitude = _mm256_andnot_pd(sign, v);

  const __m256d near_zero = _mm256_cmp_pd(magnitude, _mm256_set1_pd(tanh32_series_limit), _CMP_LT_OQ);
  // A loud signal has all four on the outer side most of the time.
  __m256d series = v;
  if (_mm256_movemask_pd(near_zero) != 0) {
    const __m256d z = _mm256_mul_pd(v, v);
    const __m256d s = series_sum(z, std::make_index_sequence<tanh32_series.size()>());
    series = _mm256_sub_pd(v, _mm256_mul_pd(_mm256_mul_pd(v, z), s));
  }

  // The maximum keeps a NaN exponent (its second operand wins on NaN).
  const __m128 exponent = _mm_max_ps(_mm_set1_ps(kLowestExponent),
                                     _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_set1_pd(-2.0), magnitude)));
  const __m256d e = exponential4(exponent);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d quotient = _mm256_div_pd(_mm256_sub_pd(one, e), _mm256_add_pd(one, e));
  const __m256d outer = _mm256_or_pd(_mm256_andnot_pd(sign, quotient), _mm256_and_pd(sign, v));

  return _mm256_cvtpd_ps(_mm256_blendv_pd(outer, series, near_zero));
}

__attribute__((target("avx2"))) inline __m256 tanh8(__m256 x) noexcept {
  const __m128 low = tanh4(_mm256_castps256_ps128(x));
  const __m128 high = tanh4(_mm256_extractf128_ps(x, 1));
  return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}

__attribute__((target("avx2"))) std::size_t avx2_drive_curve(float* t, std::size_t n) noexcept {
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256 u = _mm256_mul_ps(_mm256_set1_ps(2.0f), _mm256_loadu_ps(t + j));
    _mm256_storeu_ps(t + j, _mm256_mul_ps(_mm256_set1_ps(0.5f), tanh8(u)));
  }
  return j;
}

__attribute__((target("avx2"))) std::size_t avx2_amp_curve(float* t, std::size_t n, float gain, float bias,
                                                           float offset, float norm) noexcept {
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256 u =
        _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(gain), _mm256_loadu_ps(t + j)), _mm256_set1_ps(bias));
    const __m256 y = _mm256_div_ps(_mm256_sub_ps(tanh8(u), _mm256_set1_ps(offset)), _mm256_set1_ps(norm));
    _mm256_storeu_ps(t + j, y);
  }
  return j;
}

// The same eight at a time in 512-bit registers: the table lookup by two
// permutes and a blend in place of a gather.
#define VANTREL_AVX512 __attribute__((target("avx512f,avx2")))
// g++ 12's 512-bit intrinsics start from a deliberately undefined register,
// which its own flow analysis then reports.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

VANTREL_AVX512 inline __m512d exponential8(__m256 f) noexcept {
  const __m512d xd = _mm512_cvtps_pd(f);
  const __m512d z = _mm512_mul_pd(_mm512_set1_pd(kThirtyTwoOverLn2), xd);
  const __m512d shifted = _mm512_add_pd(z, _mm512_set1_pd(kShift));
  const __m512i k = _mm512_castpd_si512(shifted);
  const __m512d r = _mm512_sub_pd(z, _mm512_sub_pd(shifted, _mm512_set1_pd(kShift)));
  const auto* entries = reinterpret_cast<const __m512i*>(kTwoToTheThirtySeconds);
  const __m512i low =
      _mm512_permutex2var_epi64(_mm512_load_si512(entries), k, _mm512_load_si512(entries + 1));
  const __m512i high =
      _mm512_permutex2var_epi64(_mm512_load_si512(entries + 2), k, _mm512_load_si512(entries + 3));
  const __m512i table = _mm512_mask_blend_epi64(_mm512_test_epi64_mask(k, _mm512_set1_epi64(16)), low, high);
  const __m512d scale = _mm512_castsi512_pd(_mm512_add_epi64(table, _mm512_slli_epi64(k, 47)));
  const __m512d cubic = _mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(kCubic[0]), r), _mm512_set1_pd(kCubic[1]));
  const __m512d r2 = _mm512_mul_pd(r, r);
  __m512d y = _mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(kCubic[2]), r), _mm512_set1_pd(1.0));
  y = _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(cubic, r2), y), scale);
  return _mm512_cvtps_pd(_mm512_cvtpd_ps(y));
}

template <std::size_t... I>
VANTREL_AVX512 inline __m512d series_sum8(__m512d z, std::index_sequence<I...>) noexcept {
  __m512d s = _mm512_setzero_pd();
  ((s = I == 0 ? _mm512_set1_pd(tanh32_series[0])
               : _mm512_add_pd(_mm512_mul_pd(s, z), _mm512_set1_pd(tanh32_series[I]))),
   ...);
  return s;
}

VANTREL_AVX512 inline __m256 tanh8_512(__m256 x) noexcept {
  const __m512i sign = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ull));
  const __m512d v = _mm512_cvtps_pd(x);
  const __m512d magnitude = _mm512_castsi512_pd(_mm512_andnot_si512(sign, _mm512_castpd_si512(v)));

  const __mmask8 near_zero = _mm512_cmp_pd_mask(magnitude, _mm512_set1_pd(tanh32_series_limit), _CMP_LT_OQ);
  __m512d series = v;
  if (near_zero != 0) {
    const __m512d z = _mm512_mul_pd(v, v);
    const __m512d s = series_sum8(z, std::make_index_sequence<tanh32_series.size()>());
    series = _mm512_sub_pd(v, _mm512_mul_pd(_mm512_mul_pd(v, z), s));
  }

  const __m256 exponent = _mm256_max_ps(_mm256_set1_ps(kLowestExponent),
                                        _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_set1_pd(-2.0), magnitude)));
  const __m512d e = exponential8(exponent);
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d quotient = _mm512_div_pd(_mm512_sub_pd(one, e), _mm512_add_pd(one, e));
  const __m512d outer =
      _mm512_castsi512_pd(_mm512_or_si512(_mm512_andnot_si512(sign, _mm512_castpd_si512(quotient)),
                                          _mm512_and_si512(sign, _mm512_castpd_si512(v))));
  return _mm512_cvtpd_ps(_mm512_mask_blend_pd(near_zero, outer, series));
}

VANTREL_AVX512 std::size_t avx512_drive_curve(float* t, std::size_t n) noexcept {
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256 u = _mm256_mul_ps(_mm256_set1_ps(2.0f), _mm256_loadu_ps(t + j));
    _mm256_storeu_ps(t + j, _mm256_mul_ps(_mm256_set1_ps(0.5f), tanh8_512(u)));
  }
  return j;
}

VANTREL_AVX512 std::size_t avx512_amp_curve(float* t, std::size_t n, float gain, float bias, float offset,
                                            float norm) noexcept {
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256 u =
        _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(gain), _mm256_loadu_ps(t + j)), _mm256_set1_ps(bias));
    const __m256 y = _mm256_div_ps(_mm256_sub_ps(tanh8_512(u), _mm256_set1_ps(offset)), _mm256_set1_ps(norm));
    _mm256_storeu_ps(t + j, y);
  }
  return j;
}

// The library's exponential at values where a cubic evaluated in another
// order, or a different table, would round otherwise; and the ends.
constexpr float kProbes[] = {-1.1f,        -1.10000002f, -2.5f,        -3.4657359f,  -7.0f, -11.0903549f,
                             -17.3286800f, -23.5f,       -31.1916180f, -39.9999962f, -40.0f};

bool same_double(double a, double b) noexcept { return std::memcmp(&a, &b, sizeof a) == 0; }

__attribute__((target("avx2"))) bool avx2_matches_library() noexcept {
  for (const float f : kProbes) {
    alignas(32) double wide[4];
    _mm256_store_pd(wide, exponential4(_mm_set1_ps(f)));
    if (!same_double(wide[0], std::exp(f))) return false;
  }
  return true;
}

VANTREL_AVX512 bool avx512_matches_library() noexcept {
  for (const float f : kProbes) {
    alignas(64) double wide[8];
    _mm512_store_pd(wide, exponential8(_mm256_set1_ps(f)));
    if (!same_double(wide[0], std::exp(f))) return false;
  }
  return true;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

struct Forms {
  bool avx2 = false;
  bool avx512 = false;
};

Forms find_forms() noexcept {
  __builtin_cpu_init();
  Forms forms;
  forms.avx2 = __builtin_cpu_supports("avx2") && avx2_matches_library();
  forms.avx512 = forms.avx2 && __builtin_cpu_supports("avx512f") && avx512_matches_library();
  return forms;
}

const Forms kForms = find_forms();

}  // namespace

bool curve_form_available(CurveForm form) noexcept {
  switch (form) {
    case CurveForm::avx2:
      return kForms.avx2;
    case CurveForm::avx512:
      return kForms.avx512;
    default:
      return true;
  }
}

CurveForm fastest_curve_form() noexcept {
  return kForms.avx512 ? CurveForm::avx512 : kForms.avx2 ? CurveForm::avx2 : CurveForm::plain;
}
#else
bool curve_form_available(CurveForm form) noexcept { return form == CurveForm::plain; }
CurveForm fastest_curve_form() noexcept { return CurveForm::plain; }
#endif

void drive_curve_run(float* t, std::size_t n, CurveForm form) noexcept VANTREL_NONBLOCKING {
  std::size_t j = 0;
#if VANTREL_WIDE_CURVES
  if (form == CurveForm::avx512) j = avx512_drive_curve(t, n);
  if (form == CurveForm::avx2) j = avx2_drive_curve(t, n);
#else
  (void)form;
#endif
  for (; j < n; ++j) t[j] = 0.5f * tanh32(2.0f * t[j]);
}

void amp_curve_run(float* t, std::size_t n, float gain, float bias, float offset, float norm,
                   CurveForm form) noexcept VANTREL_NONBLOCKING {
  std::size_t j = 0;
#if VANTREL_WIDE_CURVES
  if (form == CurveForm::avx512) j = avx512_amp_curve(t, n, gain, bias, offset, norm);
  if (form == CurveForm::avx2) j = avx2_amp_curve(t, n, gain, bias, offset, norm);
#else
  (void)form;
#endif
  for (; j < n; ++j) t[j] = (tanh32(gain * t[j] + bias) - offset) / norm;
}

}  // namespace vantrel::tone
