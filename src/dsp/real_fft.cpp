#include "dsp/real_fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace vantrel::dsp {

namespace {

std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

constexpr std::size_t kAlignBytes = 64;

}  // namespace

template <typename T>
AlignedBuffer<T>::AlignedBuffer(std::size_t count) : size_(count) {
  if (count == 0) return;
  data_ = static_cast<T*>(fftwf_malloc(count * sizeof(T)));
  if (data_ == nullptr) throw std::bad_alloc();
  std::memset(static_cast<void*>(data_), 0, count * sizeof(T));
}

template <typename T>
AlignedBuffer<T>::AlignedBuffer(const AlignedBuffer& other) : AlignedBuffer(other.size_) {
  if (size_ != 0) std::memcpy(static_cast<void*>(data_), other.data_, size_ * sizeof(T));
}

template <typename T>
AlignedBuffer<T>& AlignedBuffer<T>::operator=(const AlignedBuffer& other) {
  if (this != &other) *this = AlignedBuffer(other);
  return *this;
}

template <typename T>
AlignedBuffer<T>::AlignedBuffer(AlignedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

template <typename T>
AlignedBuffer<T>& AlignedBuffer<T>::operator=(AlignedBuffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) fftwf_free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

template <typename T>
AlignedBuffer<T>::~AlignedBuffer() {
  if (data_ != nullptr) fftwf_free(data_);
}

template <typename T>
void AlignedBuffer<T>::zero() noexcept VANTREL_NONBLOCKING {
  if (size_ != 0) std::memset(static_cast<void*>(data_), 0, size_ * sizeof(T));
}

template class AlignedBuffer<float>;
template class AlignedBuffer<Bin>;

std::size_t aligned_bins(std::size_t bins) noexcept {
  constexpr std::size_t per_line = kAlignBytes / sizeof(Bin);
  return (bins + per_line - 1) / per_line * per_line;
}

struct RealFft::Plans {
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
  ~Plans() {
    std::lock_guard lock(planner_mutex());
    if (forward != nullptr) fftwf_destroy_plan(forward);
    if (inverse != nullptr) fftwf_destroy_plan(inverse);
  }
};

RealFft::RealFft(std::size_t n) : n_(n) {
  if (n < 2 || n % 2 != 0) fatal("FFT sizes");
  // Plans are chosen by estimate, not by timing trial runs: building a chain
  // stays quick (no half-second trial on the first build) and every run of
  // the program picks the same algorithms, so the same input always gives
  // the same bits. Buffered algorithms are ruled out: they allocate while
  // they execute, and these plans run on the audio thread. The plans then
  // run on any buffers of the same alignment.
  AlignedBuffer<float> real(n);
  AlignedBuffer<Bin> complex(bins());
  auto plans = std::make_shared<Plans>();
  {
    std::lock_guard lock(planner_mutex());
    auto* bins_ptr = reinterpret_cast<fftwf_complex*>(complex.data());
    const int length = static_cast<int>(n);
    constexpr unsigned flags = FFTW_ESTIMATE | FFTW_NO_BUFFERING;
    plans->forward = fftwf_plan_dft_r2c_1d(length, real.data(), bins_ptr, flags);
    plans->inverse = fftwf_plan_dft_c2r_1d(length, bins_ptr, real.data(), flags);
  }
  if (plans->forward == nullptr || plans->inverse == nullptr) fatal("FFT sizes");
  plans_ = std::move(plans);
}

void RealFft::forward(const float* in, Bin* out) const noexcept VANTREL_NONBLOCKING {
  // FFTW does not write a real-to-complex transform's input.
  fftwf_execute_dft_r2c(plans_->forward, const_cast<float*>(in), reinterpret_cast<fftwf_complex*>(out));
}

void RealFft::inverse(Bin* in, float* out) const noexcept VANTREL_NONBLOCKING {
  fftwf_execute_dft_c2r(plans_->inverse, reinterpret_cast<fftwf_complex*>(in), out);
}

}  // namespace vantrel::dsp
