/*
 * Adds body resonance to a signal through parallel band-pass filters. build_body turns resonance
 * set 0 into filters and weights, process_body mixes their sum into each sample, and
 * set_body_param only moves a target that process_body glides towards.
 */
#include "tone/body_block.hpp"

#include "tone/glide.hpp"

namespace vantrel::tone {

BodyResonanceSet body_resonances(std::uint8_t variant) {
  switch (variant) {
    case 1:
      return {{{100, 6, 0.2}, {205, 8, 0.18}, {245, 10, 0.08}, {400, 12, 0.06}, {600, 14, 0.03}}, 0.6};
    case 2:
      return {{{82, 4, 0.12}, {160, 5, 0.1}, {300, 6, 0.07}, {2400, 3, 0.04}}, 0.5};
    case 3:
      return {{{100, 5, 0.1}, {240, 8, 0.09}, {600, 9, 0.06}}, 0.5};
    default:
      return {
          {{98, 5, 0.18}, {185, 7, 0.15}, {280, 9, 0.1}, {390, 11, 0.08}, {550, 14, 0.06}, {790, 18, 0.04}},
          0.55};
  }
}

BodyState build_body(std::span<const float> values, double rate) {
  const BodyResonanceSet set = body_resonances(0);
  BodyState body;
  body.resonances.reserve(set.resonances.size());
  for (const BodyResonance& r : set.resonances) {
    // The weight carries the resonance's strength: the 98 Hz one gets 5 × 0.18 = 0.9, which with
    // mix 0.55 and amount 1 adds about 0.495 of the input at its peak.
    body.resonances.push_back({make_block_filter(FilterShape::band_pass, rate,
                                                 static_cast<float>(r.frequency), static_cast<float>(r.q)),
                               static_cast<float>(r.q * r.gain)});
  }
  body.mix = static_cast<float>(set.mix);
  // Starting at the target means a new block does not fade in from 0.
  body.amount = body.amount_target = values[0];
  body.amount_glide = glide_coefficient(default_glide_seconds, rate);
  return body;
}

void process_body(BodyState& body, std::span<float> samples) noexcept VANTREL_NONBLOCKING {
  for (float& sample : samples) {
    const float x = sample;
    float s = 0.0f;
    for (WeightedFilter& r : body.resonances) s += r.filter.process(x) * r.weight;
    s *= body.mix;
    body.amount = glide(body.amount, body.amount_target, body.amount_glide);
    sample = x + body.amount * s;
  }
  // Once per call is enough to clear tiny leftover filter values without slowing the sample loop.
  for (WeightedFilter& r : body.resonances) r.filter.flush_denormals();
}

void set_body_param(BodyState& body, std::size_t position, float value) noexcept VANTREL_NONBLOCKING {
  (void)position;
  body.amount_target = value;
}

}  // namespace vantrel::tone
