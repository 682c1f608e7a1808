/*
 * Evens out loudness sample by sample: the input's level in dB drives an envelope,
 * compressor_gain_change turns its distance from the threshold into a gain change, and the gliding
 * make-up gain is applied with it.
 */
#include "tone/compressor_block.hpp"

#include <cmath>

#include "tone/glide.hpp"

namespace vantrel::tone {

namespace {

float time_factor(float milliseconds, double rate) {
  // The floor of 0.01 ms keeps the division below finite. At 48000 Hz, 10 ms is 480 samples,
  // giving exp(-1/480), about 0.9979.
  const double seconds = std::fmax(static_cast<double>(milliseconds), 0.01) * 0.001;
  return static_cast<float>(std::exp(-1.0 / (seconds * rate)));
}

}  // namespace

CompressorState build_compressor(std::span<const float> values, double rate) {
  CompressorState compressor;
  // The rate must be set first, because the attack and release setters compute their factors from
  // it.
  compressor.rate = rate;
  for (std::size_t position = 0; position < 4; ++position) {
    set_compressor_param(compressor, position, values[position]);
  }
  compressor.makeup_target = std::pow(10.0f, values[4] / 20.0f);
  compressor.makeup = compressor.makeup_target;
  compressor.glide = glide_coefficient(default_glide_seconds, rate);
  return compressor;
}

float compressor_gain_change(float over, float ratio) noexcept {
  const float slope = 1.0f / ratio - 1.0f;
  if (2.0f * over < -6.0f) return 0.0f;
  // The knee meets both straight parts: at ratio 4 the slope is -0.75, and 3 dB over gives 36 ×
  // -0.75 / 12 = -2.25, the same as 3 × -0.75.
  if (std::fabs(2.0f * over) <= 6.0f) return (over + 3.0f) * (over + 3.0f) * slope / 12.0f;
  return over * slope;
}

void process_compressor(CompressorState& compressor, std::span<float> samples) noexcept {
  for (float& sample : samples) {
    // The floor makes silence -120 dB, where the envelope also starts, instead of minus infinity.
    const float level = 20.0f * std::log10(std::fmax(std::fabs(sample), 0.000001f));
    const float keep = level > compressor.envelope ? compressor.attack : compressor.release;
    compressor.envelope = level + (compressor.envelope - level) * keep;
    const float change = compressor_gain_change(compressor.envelope - compressor.threshold, compressor.ratio);
    compressor.makeup = glide(compressor.makeup, compressor.makeup_target, compressor.glide);
    sample = sample * compressor.makeup * std::pow(10.0f, change / 20.0f);
  }
}

void set_compressor_param(CompressorState& compressor, std::size_t position, float value) noexcept {
  switch (position) {
    case 0:
      compressor.threshold = value;
      break;
    case 1:
      compressor.ratio = std::fmax(value, 1.0f);
      break;
    case 2:
      compressor.attack = time_factor(value, compressor.rate);
      break;
    case 3:
      compressor.release = time_factor(value, compressor.rate);
      break;
    default:
      compressor.makeup_target = std::pow(10.0f, value / 20.0f);
      break;
  }
}

}  // namespace vantrel::tone
