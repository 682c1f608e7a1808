#pragma once
// The compressor: a level detector in dB with attack and release, a soft knee
// 6 dB wide, and a make-up gain that glides.
#include <cstddef>
#include <span>

#include "base/realtime.hpp"

namespace vantrel::tone {

struct CompressorState {
  double rate = 48000.0;
  float threshold = 0.0f;  // dB
  float ratio = 1.0f;      // at least 1
  float attack = 0.0f;     // factor that keeps the old envelope while it rises
  float release = 0.0f;    // factor that keeps the old envelope while it falls
  float makeup = 1.0f;
  float makeup_target = 1.0f;
  float glide = 0.0f;        // the make-up's glide coefficient
  float envelope = -120.0f;  // dB
};

// A compressor from its values (threshold dB, ratio, attack ms, release ms,
// make-up dB), starting at its make-up without a glide.
CompressorState build_compressor(std::span<const float> values, double rate);

void process_compressor(CompressorState& compressor, std::span<float> samples) noexcept VANTREL_NONBLOCKING;

// Positions 0 to 3 take effect at once; 4 and above (make-up) glides.
void set_compressor_param(CompressorState& compressor, std::size_t position,
                          float value) noexcept VANTREL_NONBLOCKING;

// The gain change in dB for a level `over` dB above the threshold.
float compressor_gain_change(float over, float ratio) noexcept;

}  // namespace vantrel::tone
