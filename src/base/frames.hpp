#pragma once
// Frame arithmetic. A frame is a signed 64-bit count at 48000 Hz. Values that
// came from outside (the page, a file, a marker) saturate instead of
// overflowing, and float-to-integer conversions saturate with NaN as 0.
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/realtime.hpp"

namespace vantrel::base {

using Frame = std::int64_t;

inline constexpr std::int64_t sample_rate = 48000;
inline constexpr Frame frame_max = std::numeric_limits<Frame>::max();
inline constexpr Frame frame_min = std::numeric_limits<Frame>::min();

// Saturating integer arithmetic on 64-bit frames.
constexpr Frame sat_add(Frame a, Frame b) noexcept VANTREL_NONBLOCKING {
  Frame out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? frame_max : frame_min;
  return out;
}
constexpr Frame sat_sub(Frame a, Frame b) noexcept VANTREL_NONBLOCKING {
  Frame out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? frame_max : frame_min;
  return out;
}
constexpr Frame sat_mul(Frame a, Frame b) noexcept VANTREL_NONBLOCKING {
  Frame out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return ((a < 0) != (b < 0)) ? frame_min : frame_max;
  return out;
}

// A double to a signed 64-bit integer: NaN gives 0, values beyond the range
// give its ends, everything else truncates toward zero.
constexpr std::int64_t saturate_to_i64(double value) noexcept VANTREL_NONBLOCKING {
  if (value != value) return 0;
  // 2^63 is exactly representable; every double below it converts safely.
  if (value >= 9223372036854775808.0) return frame_max;
  if (value < -9223372036854775808.0) return frame_min;
  return static_cast<std::int64_t>(value);
}

// The same for the narrower integer types.
template <typename Int>
constexpr Int saturate_to(double value) noexcept VANTREL_NONBLOCKING {
  if (value != value) return 0;
  constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  if (value >= hi) return std::numeric_limits<Int>::max();
  if (value <= lo) return std::numeric_limits<Int>::min();
  return static_cast<Int>(value);
}

// The nearest whole number, halves away from zero, saturating, NaN as 0.
inline std::int64_t round_to_i64(double value) noexcept VANTREL_NONBLOCKING {
  return saturate_to_i64(std::round(value));
}

// Seconds to the nearest whole frame at 48000 Hz (halves away from zero).
inline Frame seconds_to_frames(double seconds) noexcept VANTREL_NONBLOCKING {
  return round_to_i64(seconds * static_cast<double>(sample_rate));
}

}  // namespace vantrel::base
