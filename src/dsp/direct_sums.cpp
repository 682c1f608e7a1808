#include "dsp/direct_sums.hpp"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// This file is compiled without contraction: a multiply and an add must stay
// two roundings, in the wide forms as in the portable one.

namespace vantrel::dsp {

void four_direct_sums(const float* h, const float* taps, float* out) noexcept VANTREL_NONBLOCKING {
  std::array<std::array<float, 8>, 4> partial{};
  for (std::size_t k = 0; k < kDirectTaps; k += 8)
    for (std::size_t s = 0; s < 4; ++s)
      for (std::size_t j = 0; j < 8; ++j) partial[s][j] += h[k + j - s] * taps[k + j];
  for (std::size_t s = 0; s < 4; ++s) {
    const auto& p = partial[s];
    out[s] = ((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]));
  }
}

#if defined(__x86_64__)

namespace {

// One output's eight partial sums are one 256-bit register (or one half of a
// 512-bit one). A pair sum takes (p0 + p1), (p2 + p3), … of two registers at
// once from their even and odd lanes, per 128-bit quarter: [a0 + a1, a2 + a3,
// b0 + b1, b2 + b3], paired as the portable form pairs them.
__attribute__((target("avx2"))) inline __m256 pair_sums(__m256 a, __m256 b) noexcept {
  return _mm256_add_ps(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                       _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

__attribute__((target("avx512f"))) inline __m512 pair_sums(__m512 a, __m512 b) noexcept {
  return _mm512_add_ps(_mm512_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                       _mm512_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

}  // namespace

__attribute__((target("avx2"))) void eight_direct_sums(const float* h, const float* taps,
                                                       float* out) noexcept VANTREL_NONBLOCKING {
  __m256 acc[8];
  for (__m256& a : acc) a = _mm256_setzero_ps();
  for (std::size_t k = 0; k < kDirectTaps; k += 8) {
    const __m256 t = _mm256_loadu_ps(taps + k);
#pragma GCC unroll 8
    for (std::size_t s = 0; s < 8; ++s)
      acc[s] = _mm256_add_ps(acc[s], _mm256_mul_ps(_mm256_loadu_ps(h + k - s), t));
  }
  // Register s holds output s: [p0 … p3 | p4 … p7]. After two rounds of pair
  // sums, `first` holds [r0 of outputs 0-3 | r1 of outputs 0-3] and `second`
  // the same of outputs 4-7, where r0 = (p0 + p1) + (p2 + p3) and
  // r1 = (p4 + p5) + (p6 + p7); the output is r0 + r1.
  const __m256 first = pair_sums(pair_sums(acc[0], acc[1]), pair_sums(acc[2], acc[3]));
  const __m256 second = pair_sums(pair_sums(acc[4], acc[5]), pair_sums(acc[6], acc[7]));
  const __m256 low = _mm256_permute2f128_ps(first, second, 0x20);
  const __m256 high = _mm256_permute2f128_ps(first, second, 0x31);
  _mm256_storeu_ps(out, _mm256_add_ps(low, high));
}

__attribute__((target("avx512f"))) void sixteen_direct_sums(const float* h, const float* taps,
                                                            float* out) noexcept VANTREL_NONBLOCKING {
  // Outputs s + 8 and s share register s: one contiguous load from 8 inputs
  // below window s holds window s + 8 in its lower half and window s in its
  // upper half, each against the same eight taps.
  __m512 acc[8];
  for (__m512& a : acc) a = _mm512_setzero_ps();
  for (std::size_t k = 0; k < kDirectTaps; k += 8) {
    // The eight taps in both halves (the masked forms name every lane, which
    // keeps the compiler from warning about undefined ones).
    const __m512 eight = _mm512_maskz_loadu_ps(0x00ff, taps + k);
    const __m512 t = _mm512_mask_shuffle_f32x4(eight, 0xffff, eight, eight, _MM_SHUFFLE(1, 0, 1, 0));
#pragma GCC unroll 8
    for (std::size_t s = 0; s < 8; ++s)
      acc[s] = _mm512_add_ps(acc[s], _mm512_mul_ps(_mm512_loadu_ps(h + k - s - 8), t));
  }
  // As in the eight-output form, per 128-bit quarter: `first` ends as
  // [r0 of 8-11 | r1 of 8-11 | r0 of 0-3 | r1 of 0-3], `second` the same of
  // 12-15 and 4-7; two permutes line the r0 and r1 up in output order.
  const __m512 first = pair_sums(pair_sums(acc[0], acc[1]), pair_sums(acc[2], acc[3]));
  const __m512 second = pair_sums(pair_sums(acc[4], acc[5]), pair_sums(acc[6], acc[7]));
  const __m512i low_lanes = _mm512_setr_epi32(8, 9, 10, 11, 24, 25, 26, 27, 0, 1, 2, 3, 16, 17, 18, 19);
  const __m512i high_lanes = _mm512_setr_epi32(12, 13, 14, 15, 28, 29, 30, 31, 4, 5, 6, 7, 20, 21, 22, 23);
  const __m512 low = _mm512_permutex2var_ps(first, low_lanes, second);
  const __m512 high = _mm512_permutex2var_ps(first, high_lanes, second);
  _mm512_storeu_ps(out, _mm512_add_ps(low, high));
}

#else

// Never chosen where the processor has no such form; kept so that the
// program links everywhere.
void eight_direct_sums(const float* h, const float* taps, float* out) noexcept VANTREL_NONBLOCKING {
  four_direct_sums(h, taps, out);
  four_direct_sums(h - 4, taps, out + 4);
}

void sixteen_direct_sums(const float* h, const float* taps, float* out) noexcept VANTREL_NONBLOCKING {
  eight_direct_sums(h, taps, out);
  eight_direct_sums(h - 8, taps, out + 8);
}

#endif

}  // namespace vantrel::dsp
