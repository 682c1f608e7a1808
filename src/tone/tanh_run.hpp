#pragma once
// The distortion curves' tanh over a whole run of samples, with no branch and
// no library call per sample, so that the processor's vector units take
// several samples at a time (the widest the processor has, picked at load
// time; every width gives the same bits). Near 0 it sums the same odd series
// as `tanh32`, in the same order, and so gives its bits; elsewhere it works
// out exp(-2|x|) in 64 bits itself, where `tanh32` takes the 32-bit
// exponential: the result is then the 32-bit float nearest the true tanh
// but for rare ties, and at most one step from `tanh32`'s. Not a number stays
// not a number, 0 stays 0, and both infinities give 1 with their sign.
#include <cstddef>

#include "base/realtime.hpp"

namespace vantrel::tone {

// out[i] = tanh(in[i]) for `n` samples; `in` may be `out`.
void tanh_run(const float* in, float* out, std::size_t n) noexcept VANTREL_NONBLOCKING;

// One sample the same way, for values that must match the run's bits.
float tanh_of(float x) noexcept VANTREL_NONBLOCKING;

}  // namespace vantrel::tone
