#pragma once
// The direct part of the cabinet convolution: dot products of the newest 128
// inputs with the first 128 taps, each summed in eight running partial sums
// (lane j takes taps j, j + 8, j + 16, …) and reduced as
// ((p0 + p1) + (p2 + p3)) + ((p4 + p5) + (p6 + p7)). Every form below sums
// each output exactly so, one multiply and one add per tap, so all of them
// give the same bits; the wider ones only compute several outputs at once.
#include <array>
#include <cstddef>

#include "base/realtime.hpp"

namespace vantrel::dsp {

inline constexpr std::size_t kDirectTaps = 128;

// `h[0]` is the newest input, `h[127]` the oldest of the window. Inline, as
// the one-sample path runs it for every sample.
inline float direct_sum(const float* h, const float* taps) noexcept VANTREL_NONBLOCKING {
  std::array<float, 8> partial{};
  for (std::size_t k = 0; k < kDirectTaps; k += 8)
    for (std::size_t j = 0; j < 8; ++j) partial[j] += h[k + j] * taps[k + j];
  return ((partial[0] + partial[1]) + (partial[2] + partial[3])) +
         ((partial[4] + partial[5]) + (partial[6] + partial[7]));
}

// The sums of the windows starting at `h`, `h - 1`, … `h - (N - 1)` (one
// input newer each) into `out[0]` … `out[N - 1]`. The eight and sixteen
// forms need the avx2 and avx512 forms of the processor respectively.
void four_direct_sums(const float* h, const float* taps, float* out) noexcept VANTREL_NONBLOCKING;
void eight_direct_sums(const float* h, const float* taps, float* out) noexcept VANTREL_NONBLOCKING;
void sixteen_direct_sums(const float* h, const float* taps, float* out) noexcept VANTREL_NONBLOCKING;

}  // namespace vantrel::dsp
