#pragma once
// The oversampler's block runs in vector lanes. Every lane does exactly the
// subtract, multiply and add of its own section in the same order, so the
// bits are those of the plain form. The wide stage's two branches run side
// by side; the steep stage's sections run as a wavefront, each branch's four
// at once in SSE2 (the x86-64 baseline), all eight at once in AVX2. Only
// built for x86-64.
#include <cstddef>

#include "base/realtime.hpp"
#include "dsp/oversampler.hpp"

namespace vantrel::dsp::lanes {

// Both need the steep design at the chain's rate and the wide one inside.
void upsample_sse2(Oversampler& os, const float* in, float* out, std::size_t n) noexcept VANTREL_NONBLOCKING;
void downsample_sse2(Oversampler& os, const float* in, float* out,
                     std::size_t n) noexcept VANTREL_NONBLOCKING;
void upsample_avx2(Oversampler& os, const float* in, float* out, std::size_t n) noexcept VANTREL_NONBLOCKING;
void downsample_avx2(Oversampler& os, const float* in, float* out,
                     std::size_t n) noexcept VANTREL_NONBLOCKING;

}  // namespace vantrel::dsp::lanes
