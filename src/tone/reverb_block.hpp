#pragma once
// The reverb block: the signal convolved, without latency, with an impulse
// synthesised from the block's kind and decay. The chain always runs it:
// switched off it only closes its input, so the tail already inside rings out.
#include <cstddef>
#include <span>

#include "base/realtime.hpp"
#include "dsp/convolver.hpp"

namespace vantrel::tone {

struct ReverbState {
  dsp::CabinetConvolver convolver;
  float mix = 0.0f, mix_target = 0.0f, mix_glide = 0.0f;
  float input = 1.0f, input_target = 1.0f, input_glide = 0.0f;  // T = 0.005 s
};

// A reverb from its values decay (s) and mix and its `kind` choice (room,
// plate, hall, spring). The impulse comes from the shared cache or is
// synthesised; the convolver keeps its own copy of the taps. Allocates.
ReverbState build_reverb(std::span<const float> values, std::span<const std::size_t> choices, double rate);

void process_reverb(ReverbState& reverb, std::span<float> samples) noexcept VANTREL_NONBLOCKING;

// Position 1 (mix) glides to the value; the decay is not live.
void set_reverb_param(ReverbState& reverb, std::size_t position, float value) noexcept VANTREL_NONBLOCKING;

}  // namespace vantrel::tone
