#pragma once
// The oversampler's block runs with the two branches of each stage side by
// side in the lanes of one vector register: every lane does exactly the
// subtract, multiply and add of its own branch in the same order, so the
// bits are those of the plain form. Only built for x86-64, whose baseline
// has SSE2; the AVX and AVX-512 builds are the same code in the
// three-operand encoding, the last with 32 registers instead of 16.
#include <cstddef>

#include "base/realtime.hpp"
#include "dsp/oversampler.hpp"

namespace vantrel::dsp::lanes {

// Both need the steep design at the chain's rate and the wide one inside.
void upsample_sse2(Oversampler& os, const float* in, float* out, std::size_t n) noexcept VANTREL_NONBLOCKING;
void downsample_sse2(Oversampler& os, const float* in, float* out,
                     std::size_t n) noexcept VANTREL_NONBLOCKING;
void upsample_avx(Oversampler& os, const float* in, float* out, std::size_t n) noexcept VANTREL_NONBLOCKING;
void downsample_avx(Oversampler& os, const float* in, float* out, std::size_t n) noexcept VANTREL_NONBLOCKING;

void upsample_avx512(Oversampler& os, const float* in, float* out,
                     std::size_t n) noexcept VANTREL_NONBLOCKING;
void downsample_avx512(Oversampler& os, const float* in, float* out,
                       std::size_t n) noexcept VANTREL_NONBLOCKING;

}  // namespace vantrel::dsp::lanes
