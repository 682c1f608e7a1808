#pragma once
// The tuner's own discrete Fourier transform: an unnormalised forward
// transform computed in place by the iterative radix-2 method, in 64-bit
// floating point. Not for real-time use (its tables are made on first use of
// each length).
#include <cstddef>
#include <vector>

namespace vantrel::engine {

// X[k] = sum over n of x[n] e^(-2 pi i k n / N), in place on the real and
// imaginary parts. N must be a power of two and both arrays that long; arrays
// shorter than 2 are left alone.
void real_fft(std::vector<double>& re, std::vector<double>& im);

}  // namespace vantrel::engine
