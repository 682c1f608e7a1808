#pragma once
// The heaviest factory chain, so that every kind of block runs.
#include <memory>

#include "tone/factory_presets.hpp"
#include "tone/preset_resolution.hpp"
#include "tone/tone_chain.hpp"

namespace vantrel::testing {

inline std::unique_ptr<tone::ToneChain> heavy_chain() {
  for (const auto& preset : tone::factory_presets().presets) {
    if (preset.id == "metal-lead") {
      return std::make_unique<tone::ToneChain>(
          tone::build_tone_chain(*tone::resolve_preset(preset), 48000.0));
    }
  }
  return nullptr;
}

}  // namespace vantrel::testing
