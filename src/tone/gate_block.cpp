#include "tone/gate_block.hpp"

#include <cmath>

#include "tone/glide.hpp"

namespace vantrel::tone {

namespace {

void set_threshold(GateState& gate, float threshold_db) {
  gate.open_level = std::pow(10.0f, threshold_db / 20.0f);
  gate.close_level = std::pow(10.0f, (threshold_db - 6.0f) / 20.0f);
}

void set_release(GateState& gate, float release_ms) {
  const double seconds = std::fmax(static_cast<double>(release_ms), 0.01) * 0.001;
  gate.release = glide_coefficient(seconds, gate.rate);
}

}  // namespace

GateState build_gate(std::span<const float> values, double rate) {
  GateState gate;
  gate.rate = rate;
  gate.hold = static_cast<std::uint64_t>(0.025 * rate);
  set_threshold(gate, values[0]);
  set_release(gate, values[1]);
  gate.attack = glide_coefficient(0.0005, rate);
  gate.decay = static_cast<float>(std::exp(-1.0 / (0.01 * rate)));
  return gate;
}

namespace {

// Inlined into both callers, so that the copy the faster form passes stays
// a local the samples cannot alias.
[[gnu::always_inline]] inline void gate_run(GateState& g, std::span<float> samples) noexcept {
  for (float& sample : samples) {
    const float level = std::fabs(sample);
    g.envelope = level > g.envelope ? level : g.decay * g.envelope;
    if (g.envelope > g.open_level) {
      g.open = true;
      g.held = 0;
    } else if (g.open && g.envelope < g.close_level) {
      g.held += 1;
      if (g.held > g.hold) g.open = false;
    }
    const float target = g.open ? 1.0f : 0.0f;
    const float coefficient = g.open ? g.attack : g.release;
    g.gain = g.gain + coefficient * (target - g.gain);
    sample *= g.gain;
  }
}

}  // namespace

void process_gate(GateState& gate, std::span<float> samples) noexcept {
  if (gate.reference) {
    gate_run(gate, samples);
    return;
  }
  // A copy for the run, which the samples cannot alias, so that the
  // envelope and the gain stay in registers.
  GateState g = gate;
  gate_run(g, samples);
  gate = g;
}

void set_gate_param(GateState& gate, std::size_t position, float value) noexcept {
  if (position == 0) {
    set_threshold(gate, value);
  } else {
    set_release(gate, value);
  }
}

}  // namespace vantrel::tone
