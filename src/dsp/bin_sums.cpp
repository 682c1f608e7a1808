#include "dsp/bin_sums.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// This file is compiled without contraction: every multiply and add of the
// wide forms rounds on its own, as in the portable form.

namespace vantrel::dsp {

namespace {

// sum += x × y, bin by bin, over `count` bins (a multiple of 8), on planes of
// real and imaginary parts. Eight bins at a time with no aliasing between the
// planes, so the compiler turns the body into vector code; a wider version is
// picked at load time where the processor has it (the same arithmetic, so the
// same bits).
__attribute__((target_clones("avx512f", "avx2", "default"))) void multiply_add(
    float* __restrict sr, float* __restrict si, const float* __restrict xr, const float* __restrict xi,
    const float* __restrict yr, const float* __restrict yi, std::size_t count) noexcept VANTREL_NONBLOCKING {
  for (std::size_t at = 0; at < count; at += 8) {
    for (std::size_t j = 0; j < 8; ++j) {
      const std::size_t k = at + j;
      sr[k] += xr[k] * yr[k] - xi[k] * yi[k];
      si[k] += xr[k] * yi[k] + xi[k] * yr[k];
    }
  }
}

void portable_partitions(const SpectralSums& s, std::size_t first, std::size_t end,
                         std::size_t slot) noexcept VANTREL_NONBLOCKING {
  for (std::size_t i = first; i < end; ++i) {
    const std::size_t x = slot * s.bins, y = i * s.bins;
    multiply_add(s.sum_re, s.sum_im, s.spectra_re + x, s.spectra_im + x, s.partitions_re + y,
                 s.partitions_im + y, s.bins);
    slot = slot + 1 == s.slots ? 0 : slot + 1;
  }
}

#if defined(__x86_64__)

// `Registers` registers of bins from `at` on, through every partition, the
// sums held in registers meanwhile; `lanes` picks the bins of a register that
// are there (the others load as zero and are not stored).
template <std::size_t Registers>
__attribute__((target("avx512f"))) void run_avx512(const SpectralSums& s, std::size_t at, std::size_t first,
                                                   std::size_t end, std::size_t slot,
                                                   __mmask16 lanes) noexcept VANTREL_NONBLOCKING {
  __m512 re[Registers], im[Registers];
  for (std::size_t r = 0; r < Registers; ++r) {
    re[r] = _mm512_maskz_loadu_ps(lanes, s.sum_re + at + 16 * r);
    im[r] = _mm512_maskz_loadu_ps(lanes, s.sum_im + at + 16 * r);
  }
  for (std::size_t i = first; i < end; ++i) {
    const std::size_t x = slot * s.bins + at, y = i * s.bins + at;
#pragma GCC unroll 8
    for (std::size_t r = 0; r < Registers; ++r) {
      const __m512 xr = _mm512_maskz_loadu_ps(lanes, s.spectra_re + x + 16 * r);
      const __m512 xi = _mm512_maskz_loadu_ps(lanes, s.spectra_im + x + 16 * r);
      const __m512 yr = _mm512_maskz_loadu_ps(lanes, s.partitions_re + y + 16 * r);
      const __m512 yi = _mm512_maskz_loadu_ps(lanes, s.partitions_im + y + 16 * r);
      re[r] = _mm512_add_ps(re[r], _mm512_sub_ps(_mm512_mul_ps(xr, yr), _mm512_mul_ps(xi, yi)));
      im[r] = _mm512_add_ps(im[r], _mm512_add_ps(_mm512_mul_ps(xr, yi), _mm512_mul_ps(xi, yr)));
    }
    slot = slot + 1 == s.slots ? 0 : slot + 1;
  }
  for (std::size_t r = 0; r < Registers; ++r) {
    _mm512_mask_storeu_ps(s.sum_re + at + 16 * r, lanes, re[r]);
    _mm512_mask_storeu_ps(s.sum_im + at + 16 * r, lanes, im[r]);
  }
}

__attribute__((target("avx512f"))) void avx512_partitions(const SpectralSums& s, std::size_t first,
                                                          std::size_t end,
                                                          std::size_t slot) noexcept VANTREL_NONBLOCKING {
  std::size_t at = 0;
  for (; at + 64 <= s.bins; at += 64) run_avx512<4>(s, at, first, end, slot, 0xffff);
  for (; at + 16 <= s.bins; at += 16) run_avx512<1>(s, at, first, end, slot, 0xffff);
  if (at < s.bins) run_avx512<1>(s, at, first, end, slot, 0x00ff);  // the last 8
}

#endif

}  // namespace

void add_partitions(const SpectralSums& sums, std::size_t first, std::size_t end, std::size_t first_slot,
                    VectorForm form) noexcept VANTREL_NONBLOCKING {
  if (first >= end) return;
#if defined(__x86_64__)
  // Holding the sums in registers pays while the spectra are short (the
  // head's) and the registers are wide; long ones (the tail's) are faster
  // swept one partition at a time, each plane streaming through the cache in
  // order, and with 256-bit registers the sweep is as fast.
  constexpr std::size_t kLongestHeld = 256;
  if (sums.bins <= kLongestHeld && form == VectorForm::avx512)
    return avx512_partitions(sums, first, end, first_slot);
#endif
  portable_partitions(sums, first, end, first_slot);
}

}  // namespace vantrel::dsp
