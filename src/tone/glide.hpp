#pragma once
// The one-pole glide that every smoothed gain, level, mix and amount of the
// blocks follows, so that no change of a setting ever jumps.
#include <cmath>

namespace vantrel::tone {

// Glide time of the gains, mixes and amounts when a kind names no other (s).
inline constexpr double default_glide_seconds = 0.02;

// A value this close to its target becomes the target.
inline constexpr float glide_snap = 0.000001f;

// The per-sample coefficient of a glide with time constant `seconds` at `rate`:
// 1 - exp(-1 / (seconds * rate)), computed in 64-bit and stored as 32-bit.
float glide_coefficient(double seconds, double rate);

// One glide step: the value for this sample, moved from `value` towards
// `target` by `coefficient` of the distance.
inline float glide(float value, float target, float coefficient) noexcept {
  if (std::fabs(target - value) < glide_snap) return target;
  const float next = value + coefficient * (target - value);
  // Near a large target a step can round back to the same 32-bit value, and
  // then the glide would stall short of its target for good; snap instead.
  if (next == value) return target;
  return next;
}

// ---------------------------------------------------------------------------

inline float glide_coefficient(double seconds, double rate) {
  return static_cast<float>(1.0 - std::exp(-1.0 / (seconds * rate)));
}

}  // namespace vantrel::tone
