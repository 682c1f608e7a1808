#pragma once
// The real-input transform pair of one length, over FFTW single precision.
// Both directions are unnormalised: a forward then an inverse transform gives
// the input times the length. Spectra hold N/2 + 1 complex bins, each two
// floats (real, imaginary). Planning is serialised (FFTW's planner is not
// thread-safe); executing is not, and neither allocates, so the transforms
// run on the audio thread. Plans are shared between copies.
#include <complex>
#include <cstddef>
#include <memory>

#include "base/realtime.hpp"

namespace vantrel::dsp {

using Bin = std::complex<float>;

// A zeroed, SIMD-aligned array from FFTW's allocator; every buffer handed to
// a transform must be one (or lie at an aligned offset inside one).
template <typename T>
class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  explicit AlignedBuffer(std::size_t count);
  AlignedBuffer(const AlignedBuffer& other);
  AlignedBuffer& operator=(const AlignedBuffer& other);
  AlignedBuffer(AlignedBuffer&& other) noexcept;
  AlignedBuffer& operator=(AlignedBuffer&& other) noexcept;
  ~AlignedBuffer();

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  // Sets every element to zero (never allocates).
  void zero() noexcept VANTREL_NONBLOCKING;

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

// Rounds a bin count up so that consecutive spectra in one buffer all start
// on an aligned address.
std::size_t aligned_bins(std::size_t bins) noexcept;

class RealFft {
 public:
  // Plans both directions for length n (even, at least 2). Allocates.
  explicit RealFft(std::size_t n);

  std::size_t size() const noexcept { return n_; }
  std::size_t bins() const noexcept { return n_ / 2 + 1; }

  // n aligned reals to n/2 + 1 aligned bins; the input is kept.
  void forward(const float* in, Bin* out) const noexcept VANTREL_NONBLOCKING;
  // n/2 + 1 aligned bins to n aligned reals. The imaginary parts of bins 0
  // and n/2 must be zero. The input spectrum is overwritten.
  void inverse(Bin* in, float* out) const noexcept VANTREL_NONBLOCKING;

 private:
  struct Plans;
  std::size_t n_ = 0;
  std::shared_ptr<const Plans> plans_;
};

}  // namespace vantrel::dsp
