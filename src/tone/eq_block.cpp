/*
 * Runs samples through three fixed tone sections and up to two optional cuts, chosen anew on each
 * call from the stored parameter values. set_eq_param is the one place that stores values and
 * redesigns filters, and build_eq goes through it too, so the stored values and the filters stay
 * in step.
 */
#include "tone/eq_block.hpp"

#include <algorithm>

namespace vantrel::tone {

EqState build_eq(std::span<const float> values, double rate) {
  EqState eq;
  eq.low_cut = make_block_filter(FilterShape::high_pass, rate, 20.0f, butterworth_q);
  eq.bass = make_block_filter(FilterShape::low_shelf, rate, 120.0f, butterworth_q, 0.0f);
  eq.mid = make_block_filter(FilterShape::peaking, rate, 800.0f, 1.0f, 0.0f);
  eq.treble = make_block_filter(FilterShape::high_shelf, rate, 5000.0f, butterworth_q, 0.0f);
  eq.high_cut = make_block_filter(FilterShape::low_pass, rate, 20000.0f, butterworth_q);
  // Replaces the starting designs above. Mid is designed three times, and only the last has its
  // whole group. All nine values are needed: a missing high cut would stay 0, which counts as
  // switched on.
  for (std::size_t position = 0; position < values.size(); ++position) {
    set_eq_param(eq, position, values[position]);
  }
  return eq;
}

void process_eq(EqState& eq, std::span<float> samples) noexcept {
  // Both tests are strict and use the stored values, so cuts at 20 Hz and 20000 Hz are skipped
  // while 80 Hz and 9000 Hz run.
  const bool low_cut = eq.values[0] > eq_low_cut_off_at;
  const bool high_cut = eq.values[8] < eq_high_cut_off_at;
  // The sections in one pass: each still sees the samples in order, narrowed
  // to 32 bits between two of them.
  if (eq.reference) {
    if (low_cut) eq.low_cut.process(samples);
    eq.bass.process(samples);
    eq.mid.process(samples);
    eq.treble.process(samples);
    if (high_cut) eq.high_cut.process(samples);
  } else if (low_cut && high_cut) {
    process_cascade<5>({&eq.low_cut, &eq.bass, &eq.mid, &eq.treble, &eq.high_cut}, samples);
  } else if (low_cut) {
    process_cascade<4>({&eq.low_cut, &eq.bass, &eq.mid, &eq.treble}, samples);
  } else if (high_cut) {
    process_cascade<4>({&eq.bass, &eq.mid, &eq.treble, &eq.high_cut}, samples);
  } else {
    process_cascade<3>({&eq.bass, &eq.mid, &eq.treble}, samples);
  }
  // Includes a skipped cut, whose state otherwise stays as its last run left it.
  for (BlockFilter* filter : {&eq.low_cut, &eq.bass, &eq.mid, &eq.treble, &eq.high_cut}) {
    filter->flush_denormals();
  }
}

void set_eq_param(EqState& eq, std::size_t position, float value) noexcept {
  const std::size_t p = std::min<std::size_t>(position, 8);
  eq.values[p] = value;
  const auto& v = eq.values;
  switch (p) {
    case 0:
      design_filter(eq.low_cut, v[0], butterworth_q, 0.0f);
      break;
    case 1:
    case 2:
      design_filter(eq.bass, v[1], butterworth_q, v[2]);
      break;
    case 3:
    case 4:
    case 5:
      // The stored order is frequency, gain, Q, but design_filter takes Q before gain, hence v[5]
      // ahead of v[4].
      design_filter(eq.mid, v[3], v[5], v[4]);
      break;
    case 6:
    case 7:
      design_filter(eq.treble, v[6], butterworth_q, v[7]);
      break;
    default:
      design_filter(eq.high_cut, v[8], butterworth_q, 0.0f);
      break;
  }
}

}  // namespace vantrel::tone
