#pragma once
// The impulse a reverb block convolves with, synthesised from its kind (room,
// plate, hall or spring) and decay: for the first three a decaying noise whose
// tone darkens as it decays, for the spring two recirculating loops of a delay
// line, a low-pass and a long allpass chain, excited once. Every impulse has
// unit energy and is the same in every run. Finished impulses stay in a small
// process-wide cache keyed by kind and decay in hundredths of a second; its
// lock is held only to look up and to insert, never while synthesising.
// Built off the audio thread only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vantrel::tone {

// A shared, read-only impulse; the last holder frees it.
using ReverbImpulse = std::shared_ptr<const std::vector<float>>;

// Kind positions of the reverb's `kind` choice; any other is the room.
namespace reverb_kinds {
inline constexpr std::size_t room = 0;
inline constexpr std::size_t plate = 1;
inline constexpr std::size_t hall = 2;
inline constexpr std::size_t spring = 3;
}  // namespace reverb_kinds

// The cache holds at most this many impulses.
inline constexpr std::size_t reverb_cache_capacity = 33;

// The impulse for `kind` and `decay` seconds at `rate`, from the cache or
// synthesised and then cached.
ReverbImpulse reverb_impulse(std::size_t kind, float decay, double rate);

// The decay as the cache keys it: hundredths of a second, halves away from
// zero, 0 for a negative value or NaN, the largest value for a too large one.
std::uint32_t decay_hundredths(float decay) noexcept;

// The raw impulse, before its scaling to unit energy (`decay` already in whole
// hundredths).
std::vector<float> synthesize_reverb(std::size_t kind, float decay, double rate);

}  // namespace vantrel::tone
