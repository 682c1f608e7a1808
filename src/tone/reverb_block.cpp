#include "tone/reverb_block.hpp"

#include "tone/glide.hpp"
#include "tone/reverb_impulse.hpp"

namespace vantrel::tone {

ReverbState build_reverb(std::span<const float> values, std::span<const std::size_t> choices, double rate) {
  const float decay = values[0];
  const float mix = values[1];
  const std::size_t kind = choices.empty() ? 0 : choices[0];
  const ReverbImpulse impulse = reverb_impulse(kind, decay, rate);
  ReverbState reverb{dsp::new_cabinet_convolver(*impulse, rate)};
  reverb.mix = reverb.mix_target = mix;
  reverb.mix_glide = glide_coefficient(default_glide_seconds, rate);
  reverb.input = reverb.input_target = 1.0f;
  reverb.input_glide = glide_coefficient(0.005, rate);
  return reverb;
}

void process_reverb(ReverbState& r, std::span<float> samples) noexcept VANTREL_NONBLOCKING {
  for (float& sample : samples) {
    const float x = sample;
    r.input = glide(r.input, r.input_target, r.input_glide);
    const float wet = r.convolver.next(r.input * x);
    r.mix = glide(r.mix, r.mix_target, r.mix_glide);
    sample = x + r.mix * wet;
  }
}

void set_reverb_param(ReverbState& r, std::size_t position, float value) noexcept VANTREL_NONBLOCKING {
  if (position == 1) r.mix_target = value;
}

}  // namespace vantrel::tone
