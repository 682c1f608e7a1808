#pragma once
// Small signal tools for the block and chain tests, and the block they build
// with every setting at its default.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "support/noise_signal.hpp"
#include "tone/block_kinds.hpp"
#include "tone/preset_resolution.hpp"

namespace vantrel::tone::testing {

inline constexpr double test_rate = 48000.0;

// A resolved block of `kind` with every parameter at its default and every
// choice at its first option.
inline BlockValues defaults_of(BlockKind kind, bool on = true) {
  BlockValues block;
  block.kind = kind;
  block.on = on;
  for (const ParamDef& p : BLOCK_KINDS[kind].params) block.values.push_back(p.default_value);
  block.choices.assign(BLOCK_KINDS[kind].choices.size(), 0);
  return block;
}

using vantrel::testing::noise;

inline std::vector<float> sine(std::size_t count, double hz, float amplitude = 0.5f) {
  std::vector<float> samples(count);
  for (std::size_t n = 0; n < count; ++n) {
    samples[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * n / test_rate));
  }
  return samples;
}

// The amplitude of the `hz` component of `samples` from `from` on.
inline double amplitude_at(std::span<const float> samples, double hz, std::size_t from) {
  double in_phase = 0.0, quadrature = 0.0;
  const double w = 2.0 * std::numbers::pi * hz / test_rate;
  for (std::size_t n = from; n < samples.size(); ++n) {
    in_phase += samples[n] * std::sin(w * n);
    quadrature += samples[n] * std::cos(w * n);
  }
  return 2.0 * std::hypot(in_phase, quadrature) / static_cast<double>(samples.size() - from);
}

// The steady-state gain in dB of `process` (which works in place on a
// buffer) at `hz`: a sine through it, measured after a settling second over a
// whole number of periods.
template <typename Process>
double gain_db_at(Process&& process, double hz) {
  const std::size_t settle = 48000;
  const std::size_t length = static_cast<std::size_t>(std::lround(200 * test_rate / hz));
  auto samples = sine(settle + length, hz, 0.01f);
  process(std::span<float>(samples));
  return 20.0 * std::log10(amplitude_at(samples, hz, settle) / 0.01);
}

}  // namespace vantrel::tone::testing
