#pragma once
// The noise gate: opens at once when the peak envelope passes the threshold,
// holds for 25 ms after it falls 6 dB below, then fades out with the release.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/realtime.hpp"

namespace vantrel::tone {

struct GateState {
  double rate = 48000.0;
  std::uint64_t hold = 0;  // samples the gate stays open below the close level
  std::uint64_t held = 0;  // samples counted below the close level so far
  float open_level = 0.0f;
  float close_level = 0.0f;  // 6 dB below the open level
  float release = 0.0f;      // gain coefficient while closed
  float attack = 0.0f;       // gain coefficient while open (0.5 ms)
  float decay = 0.0f;        // envelope decay per sample (10 ms)
  float envelope = 0.0f;
  float gain = 0.0f;
  bool open = false;
  // Works on the state in place, through memory, which gives the same bits
  // more slowly: the reference the faster form is checked and measured
  // against.
  bool reference = false;
};

// A closed gate from its values (threshold dB, release ms).
GateState build_gate(std::span<const float> values, double rate);

// Gates the samples in place.
void process_gate(GateState& gate, std::span<float> samples) noexcept VANTREL_NONBLOCKING;

// Position 0 sets the threshold, 1 and above the release.
void set_gate_param(GateState& gate, std::size_t position, float value) noexcept VANTREL_NONBLOCKING;

}  // namespace vantrel::tone
