#pragma once
// The one-pole glide that every smoothed gain, level, mix and amount of the
// blocks follows, so that no change of a setting ever jumps.
#include <cmath>
#include <concepts>

namespace vantrel::tone {

// Glide time of the gains, mixes and amounts when a kind names no other (s).
inline constexpr double default_glide_seconds = 0.02;

// A value this close to its target becomes the target.
inline constexpr float glide_snap = 0.000001f;

// The per-sample coefficient of a glide with time constant `seconds` at `rate`:
// 1 - exp(-1 / (seconds * rate)), computed in 64-bit and stored as 32-bit.
float glide_coefficient(double seconds, double rate);
// The same coefficient kept in 64-bit, for a glide whose state is 64-bit.
double precise_glide_coefficient(double seconds, double rate);

// One glide step: the value for this sample, moved from `value` towards
// `target` by `coefficient` of the distance.
template <std::floating_point T>
T glide(T value, T target, T coefficient) noexcept {
  if (std::fabs(target - value) < static_cast<T>(glide_snap)) return target;
  const T next = value + coefficient * (target - value);
  // Near a large target the step rounds away to nothing long before the
  // snap distance: a jump to the target from there would be a click (many
  // samples for a delay time), so the glide creeps on by the smallest step
  // the type has, never more than the steps before it.
  if (next == value) return std::nextafter(value, target);
  return next;
}

// ---------------------------------------------------------------------------

inline float glide_coefficient(double seconds, double rate) {
  return static_cast<float>(precise_glide_coefficient(seconds, rate));
}

inline double precise_glide_coefficient(double seconds, double rate) {
  return 1.0 - std::exp(-1.0 / (seconds * rate));
}

}  // namespace vantrel::tone
