#pragma once
// Deterministic noise for the signal tests: the same samples on every run.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel::testing {

// Noise in -amplitude .. amplitude.
inline std::vector<float> noise(std::size_t count, float amplitude = 0.5f, std::uint32_t seed = 1) {
  std::vector<float> samples(count);
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (float& s : samples) {
    state = state * 1664525u + 1013904223u;
    s = amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
  }
  return samples;
}

}  // namespace vantrel::testing
