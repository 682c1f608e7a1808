#pragma once
// The distortion curves over a whole run of four-times samples. The wider
// forms evaluate eight samples at once, both sides of tanh32's branch and
// its exponential in vector registers (AVX2, or AVX-512 with the table
// lookup by permutes), in the same operations and order as tanh32 and the C
// library's 32-bit exponential, so they give the same bits as the plain form
// without the branch and the call per sample. Each is used where the
// processor has its instructions and the C library's exponential matches it
// on a set of probe values, checked at load time; the plain form stays as
// the fallback.
#include <cstddef>

#include "base/realtime.hpp"

namespace vantrel::tone {

enum class CurveForm { plain, avx2, avx512 };

// Whether this machine runs the form.
bool curve_form_available(CurveForm form) noexcept;
// The widest form this machine runs.
CurveForm fastest_curve_form() noexcept;

// t = 0.5 x tanh32(2 x t), in place: the drive's curve.
void drive_curve_run(float* t, std::size_t n, CurveForm form) noexcept VANTREL_NONBLOCKING;

// t = (tanh32(gain x t + bias) - offset) / norm, in place: an amp stage's curve.
void amp_curve_run(float* t, std::size_t n, float gain, float bias, float offset, float norm,
                   CurveForm form) noexcept VANTREL_NONBLOCKING;

}  // namespace vantrel::tone
