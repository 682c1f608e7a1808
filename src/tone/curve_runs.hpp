#pragma once
// The distortion curves over a whole run of four-times samples. The wide form
// evaluates eight samples at once with AVX2, both sides of tanh32's branch
// and its exponential in vector registers, in the same operations and order
// as tanh32 and the C library's 32-bit exponential, so it gives the same bits
// as the plain form without the branch and the call per sample. It is chosen
// at load time where the processor has AVX2 and the C library's exponential
// matches it on a set of probe values; the plain form stays as the fallback.
#include <cstddef>

#include "base/realtime.hpp"

namespace vantrel::tone {

enum class CurveForm { plain, wide };

// The wide form where this machine runs it, the plain form elsewhere.
CurveForm fastest_curve_form() noexcept;

// t = 0.5 x tanh32(2 x t), in place: the drive's curve.
void drive_curve_run(float* t, std::size_t n, CurveForm form) noexcept VANTREL_NONBLOCKING;

// t = (tanh32(gain x t + bias) - offset) / norm, in place: an amp stage's curve.
void amp_curve_run(float* t, std::size_t n, float gain, float bias, float offset, float norm,
                   CurveForm form) noexcept VANTREL_NONBLOCKING;

}  // namespace vantrel::tone
