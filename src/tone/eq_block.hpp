#pragma once
// The five-band EQ: low cut, bass shelf, mid peak, treble shelf, high cut. The
// two cuts are skipped at their outer ends, so a default EQ is the identity.
#include <array>
#include <cstddef>
#include <span>

#include "base/realtime.hpp"
#include "tone/block_filter.hpp"

namespace vantrel::tone {

struct EqState {
  BlockFilter low_cut;            // high-pass
  BlockFilter bass;               // low shelf
  BlockFilter mid;                // peaking
  BlockFilter treble;             // high shelf
  BlockFilter high_cut;           // low-pass
  std::array<float, 9> values{};  // the kind's parameters as last set
  // Runs the sections one pass after the other, which gives the same bits
  // more slowly: the reference the one-pass form is checked and measured
  // against.
  bool reference = false;
};

// An EQ from its nine values, in the kind's parameter order.
EqState build_eq(std::span<const float> values, double rate);

void process_eq(EqState& eq, std::span<float> samples) noexcept VANTREL_NONBLOCKING;

// Stores `value` at `position` (8 for any position past the end) and
// redesigns the filter that the position belongs to from the stored values.
void set_eq_param(EqState& eq, std::size_t position, float value) noexcept VANTREL_NONBLOCKING;

// The low cut runs only above this frequency, the high cut only below the other.
inline constexpr float eq_low_cut_off_at = 20.5f;
inline constexpr float eq_high_cut_off_at = 19900.0f;

}  // namespace vantrel::tone
