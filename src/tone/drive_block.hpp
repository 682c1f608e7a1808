#pragma once
// The overdrive pedal: a tight high-pass and a pre-gain into a tanh curve run
// at four times the rate, the shaped signal added to the clean input, then a
// tone low-pass and the output level.
#include <array>
#include <cstddef>
#include <span>

#include "base/realtime.hpp"
#include "dsp/oversampler.hpp"
#include "tone/block_filter.hpp"

namespace vantrel::tone {

// Samples a drive or an amp works through at a time, stage by stage.
inline constexpr std::size_t curve_chunk = 256;

struct DriveState {
  dsp::Oversampler oversampler;
  BlockFilter tight;  // high-pass at the tight frequency, q 0.5
  BlockFilter tone;   // low-pass at 1200 x 5^tone Hz
  float drive_gain = 12.0f, drive_target = 12.0f, drive_glide = 0.0f;
  float level_gain = 1.0f, level_target = 1.0f, level_glide = 0.0f;
  // Runs the plain sample-by-sample form, which gives the same bits more
  // slowly: the reference the faster form is checked and measured against.
  bool reference = false;
  // Working space for one chunk: the shaped input and its four-times form.
  std::array<float, curve_chunk> shaped{};
  std::array<float, 4 * curve_chunk> oversampled{};
};

// A drive from its values (drive, tone, level dB, tight Hz).
DriveState build_drive(std::span<const float> values, double rate);

void process_drive(DriveState& drive, std::span<float> samples) noexcept VANTREL_NONBLOCKING;

// 0 drive and 2 level glide; 1 tone and 3 and above (tight) redesign at once.
void set_drive_param(DriveState& drive, std::size_t position, float value) noexcept VANTREL_NONBLOCKING;

// The pre-gain into the curve for a drive setting: 12 x 10^drive, drive held to 0 .. 1.
float drive_pre_gain(float drive) noexcept;
// The tone filter's frequency for a tone setting: 1200 x 5^tone Hz, tone held to 0 .. 1.
float drive_tone_hz(float tone) noexcept;

}  // namespace vantrel::tone
