#include "tone/reverb_block.hpp"

#include <algorithm>
#include <array>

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
  // In runs, so that the convolver takes a run of inputs at once: its input
  // glide, then the convolution, then the mix, each in the order the samples
  // come, which gives every sample the bits of one sample at a time.
  constexpr std::size_t kRun = 128;
  std::array<float, kRun> wet;
  for (std::size_t at = 0; at < samples.size(); at += kRun) {
    const std::span<float> run = samples.subspan(at, std::min(kRun, samples.size() - at));
    const std::span<float> convolved = std::span<float>(wet).first(run.size());
    for (std::size_t i = 0; i < run.size(); ++i) {
      r.input = glide(r.input, r.input_target, r.input_glide);
      convolved[i] = r.input * run[i];
    }
    r.convolver.process(convolved);
    for (std::size_t i = 0; i < run.size(); ++i) {
      r.mix = glide(r.mix, r.mix_target, r.mix_glide);
      run[i] = run[i] + r.mix * convolved[i];
    }
  }
}

void set_reverb_param(ReverbState& r, std::size_t position, float value) noexcept VANTREL_NONBLOCKING {
  if (position == 1) r.mix_target = value;
}

}  // namespace vantrel::tone
