#pragma once
// Denormal numbers cost hundreds of cycles each in filters that decay
// towards silence, so the render makes the calling thread flush them to zero
// (the SSE control bits FTZ 0x8000 and DAZ 0x0040). The audio thread keeps
// that mode for good; code that renders elsewhere (an export on a pool
// thread, a test) holds a ScopedFloatMode so the thread gets its own mode
// back afterwards.
#include <cstdint>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "base/realtime.hpp"

namespace vantrel::engine {

inline constexpr std::uint32_t flush_to_zero_bits = 0x8040;

// The thread's floating-point control word (0 where there is none to read).
inline std::uint32_t float_mode() noexcept VANTREL_NONBLOCKING {
#if defined(__SSE__)
  return _mm_getcsr();
#else
  return 0;
#endif
}

// Switches on flush-to-zero and denormals-are-zero for the calling thread.
inline void enable_flush_to_zero() noexcept VANTREL_NONBLOCKING {
#if defined(__SSE__)
  _mm_setcsr(_mm_getcsr() | flush_to_zero_bits);
#endif
}

// Restores the thread's floating-point mode when it goes out of scope.
class ScopedFloatMode {
 public:
  ScopedFloatMode() noexcept : saved_(float_mode()) {}
  ~ScopedFloatMode() {
#if defined(__SSE__)
    _mm_setcsr(saved_);
#endif
  }
  ScopedFloatMode(const ScopedFloatMode&) = delete;
  ScopedFloatMode& operator=(const ScopedFloatMode&) = delete;

 private:
  std::uint32_t saved_;
};

}  // namespace vantrel::engine
