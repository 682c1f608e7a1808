#pragma once
// The delay block: an echo with feedback and a darkening low-pass in the
// feedback path only, so the first echo keeps the full band and every repeat
// passes the filter once more. The line is allocated once for the longest
// delay; a change of time glides (and bends the echoes' pitch) instead of
// jumping. The chain always runs it: switched off it only closes its input.
#include <cstddef>
#include <span>
#include <vector>

#include "base/realtime.hpp"
#include "tone/block_filter.hpp"

namespace vantrel::tone {

struct DelayState {
  std::vector<float> line;  // 2 × rate + 2 samples
  double rate = 48000.0;
  std::size_t write = 0;
  BlockFilter tone;  // low-pass in the feedback path
  // In samples, T = 0.12 s; 64-bit, so the glide of a time of many thousand
  // samples stays smooth to its end.
  double delay = 0.0, delay_target = 0.0, delay_glide = 0.0;
  float feedback = 0.0f;
  float mix = 0.0f, mix_target = 0.0f, mix_glide = 0.0f;
  float input = 1.0f, input_target = 1.0f, input_glide = 0.0f;  // T = 0.005 s
  // Works on the state in place and wraps the read position by division,
  // which gives the same bits more slowly: the reference the faster form is
  // checked and measured against.
  bool reference = false;
};

// A delay from its values time (ms), feedback, mix and tone (Hz). Allocates.
DelayState build_delay(std::span<const float> values, double rate);

void process_delay(DelayState& delay, std::span<float> samples) noexcept VANTREL_NONBLOCKING;

// 0 time, 1 feedback (held within 0 … 0.95), 2 mix, 3 and above tone.
void set_delay_param(DelayState& delay, std::size_t position, float value) noexcept VANTREL_NONBLOCKING;

}  // namespace vantrel::tone
