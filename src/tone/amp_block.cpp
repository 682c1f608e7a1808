#include "tone/amp_block.hpp"

#include <algorithm>
#include <cmath>

#include "tone/curve_runs.hpp"
#include "tone/glide.hpp"

namespace vantrel::tone {

// The stage gains are plain factors, not dB. "crunch" and "crunchLead" share
// their stages, and so do "highGain" and "lead".
const std::array<AmpModel, 6> AMP_MODEL_TABLE = {{
    // clean
    {std::nullopt, {{{1.5, 0.15}, {}}}, 1, 70, 800, 0, 370, 12, 660, -8, 1.6, 2100, -16, 0.35, 5200, 19.3},
    // crunch
    {std::nullopt, {{{192, 0.3}, {1.6, 0}}}, 2, 90, 750, 4, 120, 4, 900, -4, 0.6, 3000, -5, 1, 5200, 0.7},
    // crunchLead
    {std::nullopt,
     {{{192, 0.3}, {1.6, 0}}},
     2,
     90,
     750,
     7,
     400,
     10.4,
     1000,
     -12.8,
     0.73,
     1770,
     7.9,
     0.3,
     8000,
     0.57},
    // highGain
    {std::nullopt, {{{288, 0.3}, {3, 0}}}, 2, 100, 700, 3, 120, 5, 900, -7, 0.55, 3000, -6, 1, 4700, 0.71},
    // lead
    {std::nullopt, {{{288, 0.3}, {3, 0}}}, 2, 90, 700, 3, 120, 6, 900, 3, 0.8, 3000, -8, 1, 4000, 0.98},
    // bass: the input cut is not used, the low band's split takes its place
    {AmpModel::LowBand{200, 3.0},
     {{{2, 0.2}, {}}},
     1,
     200,
     800,
     0,
     90,
     -12,
     1000,
     -15.6,
     1.2,
     2300,
     -18,
     0.6,
     1200,
     2.03},
}};

namespace {

constexpr double oversampling = 4.0;

BlockFilter filter(FilterShape shape, double rate, double hz, double q, double gain_db = 0.0) {
  return make_block_filter(shape, rate, static_cast<float>(hz), static_cast<float>(q),
                           static_cast<float>(gain_db));
}

AmpStage make_stage(const AmpModel::Stage& stage, bool filtered, double rate) {
  AmpStage built;
  if (filtered) {
    const double inner = oversampling * rate;
    built.filters.emplace(filter(FilterShape::high_pass, inner, 30, butterworth_q),
                          filter(FilterShape::low_pass, inner, 8000, butterworth_q));
  }
  built.gain = static_cast<float>(stage.gain);
  built.bias = static_cast<float>(stage.bias);
  built.offset = tanh32(built.bias);
  built.norm = 1.0f + std::fabs(built.offset);
  return built;
}

}  // namespace

AmpState build_amp(std::span<const float> values, std::size_t model, double rate) {
  AmpState amp;
  amp.model = AMP_MODEL_TABLE[std::min<std::size_t>(model, AMP_MODEL_TABLE.size() - 1)];
  const AmpModel& m = amp.model;

  if (m.low_band) {
    amp.pre.push_back(filter(FilterShape::high_pass, rate, m.low_band->split_hz, butterworth_q));
    amp.pre.push_back(filter(FilterShape::high_pass, rate, m.low_band->split_hz, butterworth_q));
  } else {
    amp.pre.push_back(filter(FilterShape::high_pass, rate, m.input_cut, butterworth_q));
  }
  amp.pre.push_back(filter(FilterShape::peaking, rate, m.push_hz, 0.7, m.push_db));
  amp.pre.push_back(filter(FilterShape::low_pass, rate, 7000, butterworth_q));

  for (std::size_t i = 0; i < m.stages().size(); ++i)
    amp.stages.push_back(make_stage(m.stages()[i], i > 0, rate));

  if (m.low_band) {
    const BlockFilter split = filter(FilterShape::low_pass, rate, m.low_band->split_hz, butterworth_q);
    amp.low_band = AmpState::LowBand{{split, split}, static_cast<float>(m.low_band->gain)};
  }

  amp.dc_cut = filter(FilterShape::high_pass, rate, 30, butterworth_q);
  amp.bass = filter(FilterShape::low_shelf, rate, m.bass_hz, butterworth_q, m.bass_db);
  amp.mid = filter(FilterShape::peaking, rate, m.mid_hz, m.mid_q, m.mid_db);
  amp.treble = filter(FilterShape::peaking, rate, m.treble_hz, m.treble_q, m.treble_db);
  const BlockFilter lowpass = filter(FilterShape::low_pass, rate, m.lowpass_hz, butterworth_q);
  amp.lowpass = {lowpass, lowpass};

  amp.oversampler = dsp::new_oversampler();
  amp.input_gain = amp.input_target = std::pow(10.0f, values[0] / 20.0f);
  amp.level_gain = amp.level_target = std::pow(10.0f, values[4] / 20.0f) * static_cast<float>(m.scale);
  amp.input_glide = amp.level_glide = glide_coefficient(default_glide_seconds, rate);
  for (std::size_t position = 1; position <= 3; ++position) set_amp_param(amp, position, values[position]);
  return amp;
}

namespace {

// One chunk, one stage after the other over all of its samples; every filter,
// glide and oversampling stage still sees its samples in time order. The
// plain form, sample by sample through each step: the reference that the
// one-pass form below matches bit for bit.
void reference_chunk(AmpState& amp, std::span<float> samples) noexcept {
  const std::size_t n = samples.size();
  std::span<float> u(amp.gained.data(), n);
  for (std::size_t i = 0; i < n; ++i) {
    amp.input_gain = glide(amp.input_gain, amp.input_target, amp.input_glide);
    u[i] = samples[i] * amp.input_gain;
  }
  // The pre filters work on `samples`, which `u` keeps a copy of.
  std::copy(u.begin(), u.end(), samples.begin());
  for (BlockFilter& f : amp.pre) f.process(samples);
  float* t = amp.oversampled.data();
  for (std::size_t i = 0; i < n; ++i) {
    const auto up = dsp::upsample(amp.oversampler, samples[i]);
    std::copy(up.begin(), up.end(), t + 4 * i);
  }
  const std::span<float> all(t, 4 * n);
  for (AmpStage& stage : amp.stages) {
    if (stage.filters) {
      stage.filters->first.process(all);
      stage.filters->second.process(all);
    }
    for (float& ti : all) ti = stage.shape(ti);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const float* q = t + 4 * i;
    samples[i] = dsp::downsample(amp.oversampler, q[0], q[1], q[2], q[3]);
  }
  if (amp.low_band) {
    std::span<float> lows(amp.lows.data(), n);
    std::copy(u.begin(), u.end(), lows.begin());
    amp.low_band->filters[0].process(lows);
    amp.low_band->filters[1].process(lows);
    for (std::size_t i = 0; i < n; ++i) samples[i] = samples[i] + amp.low_band->gain * lows[i];
  }
  for (BlockFilter* f : {&amp.dc_cut, &amp.bass, &amp.mid, &amp.treble, &amp.lowpass[0], &amp.lowpass[1]}) {
    f->process(samples);
  }
  for (float& sample : samples) {
    amp.level_gain = glide(amp.level_gain, amp.level_target, amp.level_glide);
    sample = sample * amp.level_gain;
  }
}

// The same chunk with the filters in series run as one cascade, the
// oversampler over the whole run at once and each curve over the whole run
// in the widest form this machine has: the same arithmetic in the same
// order, so the same bits, with the recurrences overlapping.
void process_chunk(AmpState& amp, std::span<float> samples) noexcept {
  const std::size_t n = samples.size();
  std::span<float> u(amp.gained.data(), n);
  // The glides in locals (the samples could alias the state's floats as far
  // as the compiler knows), the input's run in the pre filters' loop; `u`
  // keeps the gained input for the low band.
  float input_gain = amp.input_gain;
  const float input_target = amp.input_target, input_glide = amp.input_glide;
  float* gained = u.data();
  const auto gain_input = [&](float x) {
    input_gain = glide(input_gain, input_target, input_glide);
    const float g = x * input_gain;
    *gained++ = g;
    return g;
  };
  std::vector<BlockFilter>& pre = amp.pre;
  if (pre.size() == 3) {
    process_cascade<3>({&pre[0], &pre[1], &pre[2]}, samples, gain_input, KeepSample{});
  } else if (pre.size() == 4) {
    process_cascade<4>({&pre[0], &pre[1], &pre[2], &pre[3]}, samples, gain_input, KeepSample{});
  } else {
    for (float& x : samples) x = gain_input(x);
    for (BlockFilter& f : pre) f.process(samples);
  }
  amp.input_gain = input_gain;
  float* t = amp.oversampled.data();
  dsp::upsample_block(amp.oversampler, samples.data(), t, n);
  const std::span<float> all(t, 4 * n);
  for (AmpStage& stage : amp.stages) {
    if (stage.filters) process_cascade<2>({&stage.filters->first, &stage.filters->second}, all);
    amp_curve_run(all.data(), all.size(), stage.gain, stage.bias, stage.offset, stage.norm,
                  fastest_curve_form());
  }
  dsp::downsample_block(amp.oversampler, t, samples.data(), n);
  if (amp.low_band) {
    std::span<float> lows(amp.lows.data(), n);
    std::copy(u.begin(), u.end(), lows.begin());
    process_cascade<2>({&amp.low_band->filters[0], &amp.low_band->filters[1]}, lows);
    for (std::size_t i = 0; i < n; ++i) samples[i] = samples[i] + amp.low_band->gain * lows[i];
  }
  float level_gain = amp.level_gain;
  const float level_target = amp.level_target, level_glide = amp.level_glide;
  process_cascade<6>({&amp.dc_cut, &amp.bass, &amp.mid, &amp.treble, &amp.lowpass[0], &amp.lowpass[1]},
                     samples, [&](float v) {
                       level_gain = glide(level_gain, level_target, level_glide);
                       return v * level_gain;
                     });
  amp.level_gain = level_gain;
}

}  // namespace

void process_amp(AmpState& amp, std::span<float> samples) noexcept {
  while (!samples.empty()) {
    const std::size_t n = std::min(samples.size(), curve_chunk);
    if (amp.reference) {
      reference_chunk(amp, samples.first(n));
    } else {
      process_chunk(amp, samples.first(n));
    }
    samples = samples.subspan(n);
  }
  for (BlockFilter& f : amp.pre) f.flush_denormals();
  for (AmpStage& stage : amp.stages) {
    if (!stage.filters) continue;
    stage.filters->first.flush_denormals();
    stage.filters->second.flush_denormals();
  }
  if (amp.low_band) {
    for (BlockFilter& f : amp.low_band->filters) f.flush_denormals();
  }
  for (BlockFilter* f : {&amp.dc_cut, &amp.bass, &amp.mid, &amp.treble, &amp.lowpass[0], &amp.lowpass[1]}) {
    f->flush_denormals();
  }
  dsp::flush_oversampler_denormals(amp.oversampler);
}

void set_amp_param(AmpState& amp, std::size_t position, float value) noexcept {
  const AmpModel& m = amp.model;
  switch (position) {
    case 0:
      amp.input_target = std::pow(10.0f, value / 20.0f);
      break;
    case 1:
      design_filter(amp.bass, static_cast<float>(m.bass_hz), butterworth_q,
                    value + static_cast<float>(m.bass_db));
      break;
    case 2:
      design_filter(amp.mid, static_cast<float>(m.mid_hz), static_cast<float>(m.mid_q),
                    value + static_cast<float>(m.mid_db));
      break;
    case 3:
      design_filter(amp.treble, static_cast<float>(m.treble_hz), static_cast<float>(m.treble_q),
                    value + static_cast<float>(m.treble_db));
      break;
    default:
      amp.level_target = std::pow(10.0f, value / 20.0f) * static_cast<float>(m.scale);
      break;
  }
}

}  // namespace vantrel::tone
