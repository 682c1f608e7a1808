#pragma once
// The body block: the resonances of an acoustic guitar's body added to a
// piezo or direct signal, as a set of weighted band-pass filters all fed the
// same input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/realtime.hpp"
#include "tone/block_filter.hpp"

namespace vantrel::tone {

struct BodyResonance {
  double frequency;  // Hz
  double q;
  double gain;
};

struct BodyResonanceSet {
  std::vector<BodyResonance> resonances;
  double mix;
};

// One of the four resonance sets (0 to 3; any other gives set 0). The body
// block always asks for set 0.
BodyResonanceSet body_resonances(std::uint8_t variant);

struct WeightedFilter {
  BlockFilter filter;
  float weight;
};

struct BodyState {
  std::vector<WeightedFilter> resonances;  // band-pass at 0 dB peak, weight q × gain
  float mix = 0.0f;
  float amount = 0.0f;
  float amount_target = 0.0f;
  float amount_glide = 0.0f;
};

// A body from its one value, the amount. Allocates.
BodyState build_body(std::span<const float> values, double rate);

// Each sample becomes x + amount × mix × (the sum of the weighted resonances).
void process_body(BodyState& body, std::span<float> samples) noexcept VANTREL_NONBLOCKING;

// Any position sets the amount's target; the amount glides there.
void set_body_param(BodyState& body, std::size_t position, float value) noexcept VANTREL_NONBLOCKING;

}  // namespace vantrel::tone
