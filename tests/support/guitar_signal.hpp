#pragma once
// What the chain benchmarks play: the heaviest factory preset resolved, and
// plucked notes (decaying harmonic tones, one every half second at 48000 Hz)
// at a guitar's level.
#include <cmath>
#include <cstddef>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "tone/factory_presets.hpp"
#include "tone/preset_resolution.hpp"

namespace vantrel::testing {

inline tone::ChainSpec metal_lead_spec() {
  for (const auto& preset : tone::factory_presets().presets) {
    if (preset.id != "metal-lead") continue;
    auto spec = tone::resolve_preset(preset);
    if (!spec) throw std::runtime_error(spec.error());
    return *spec;
  }
  throw std::runtime_error("no metal-lead preset");
}

inline std::vector<float> guitar_like(std::size_t frames) {
  std::vector<float> out(frames);
  const double notes[] = {82.4, 110.0, 146.8, 196.0, 246.9, 329.6};
  for (std::size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n % 24000) / 48000.0;
    const double f = notes[(n / 24000) % 6];
    double s = 0.0;
    for (int h = 1; h <= 6; ++h) s += std::sin(2.0 * std::numbers::pi * f * h * t) / h;
    out[n] = static_cast<float>(0.3 * s * std::exp(-3.0 * t));
  }
  return out;
}

}  // namespace vantrel::testing
