#pragma once
// One biquad section of the chain: the filter that the EQ, the drive, the amp,
// the body, the delay and the reverb's impulse synthesis are all built from.
// It runs in 64-bit floats (direct form I) and hands 32-bit samples on, so a
// chain of sections narrows the signal to 32 bits between two of them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace vantrel::tone {

// What `design_filter` makes of a section.
enum class FilterShape : std::uint8_t {
  low_pass = 0,
  high_pass = 1,
  band_pass = 2,  // constant 0 dB peak gain
  peaking = 3,
  low_shelf = 4,
  high_shelf = 5,
};

struct BlockFilter {
  double rate = 48000.0;
  // Coefficients, already divided by a0.
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  // History: the last two inputs and outputs.
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  FilterShape shape = FilterShape::low_pass;

  // Filters one sample.
  float process(float x) noexcept;
  // Filters the samples in place, one after the other: the same as calling
  // `process` on each, with the history held in registers meanwhile.
  void process(std::span<float> samples) noexcept;
  // Sets history values too small to be a normal 32-bit float to exactly 0.
  void flush_denormals() noexcept;
};

// A `before` or `then` step for `process_cascade` that leaves the sample as it is.
struct KeepSample {
  float operator()(float v) const noexcept { return v; }
};

// Filters the samples through every one of `sections` in turn, two sections
// to a pass: the same arithmetic as `process` on each section after the
// other (so the same bits, the signal still narrowed to 32 bits between two
// sections), but two sections' recurrences overlap instead of queueing behind
// one another.
template <std::size_t N>
void process_cascade(const std::array<BlockFilter*, N>& sections, std::span<float> samples) noexcept;
// The same, each sample handed to `before` (float to float) on its way into
// the first pass and to `then` on its way out of the last, in time order,
// and replaced by what they give: a per-sample step such as a glide runs in
// the filters' loop, its recurrence overlapping theirs.
template <std::size_t N, typename Before, typename Then>
void process_cascade(const std::array<BlockFilter*, N>& sections, std::span<float> samples, Before before,
                     Then then) noexcept;
template <std::size_t N, typename Then>
void process_cascade(const std::array<BlockFilter*, N>& sections, std::span<float> samples,
                     Then then) noexcept;

// A pass-through section of `shape` at `rate` (b0 = 1, everything else 0).
BlockFilter new_block_filter(FilterShape shape, double rate) noexcept;

// A section of `shape` at `rate`, designed at once.
BlockFilter make_block_filter(FilterShape shape, double rate, float frequency, float q,
                              float gain_db = 0.0f) noexcept;

// Sets the coefficients for the filter's own shape and rate after the Audio EQ
// Cookbook (RBJ), keeping its history. The frequency is held within 10 Hz and
// 0.49 x rate, q at 0.05 or more; `gain_db` matters for the peaking filter and
// the shelves only. A value that is not a number is taken as the nearest safe
// one (10 Hz, q 0.05, 0 dB), so a section never becomes unstable or poisoned.
void design_filter(BlockFilter& filter, float frequency, float q, float gain_db) noexcept;

// The q of a second-order Butterworth section, 1 / sqrt(2), as a 32-bit float.
inline constexpr float butterworth_q = 0.70710677f;

// The smallest normal 32-bit float, 2^-126: history below it is cleared.
inline constexpr double smallest_normal_float = 1.1754943508222875e-38;

// ---------------------------------------------------------------------------

inline float BlockFilter::process(float x) noexcept {
  const double in = x;
  const double y = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
  x2 = x1;
  x1 = in;
  y2 = y1;
  y1 = y;
  return static_cast<float>(y);
}

inline void BlockFilter::process(std::span<float> samples) noexcept {
  double h_x1 = x1, h_x2 = x2, h_y1 = y1, h_y2 = y2;
  for (float& sample : samples) {
    const double in = sample;
    const double y = b0 * in + b1 * h_x1 + b2 * h_x2 - a1 * h_y1 - a2 * h_y2;
    h_x2 = h_x1;
    h_x1 = in;
    h_y2 = h_y1;
    h_y1 = y;
    sample = static_cast<float>(y);
  }
  x1 = h_x1;
  x2 = h_x2;
  y1 = h_y1;
  y2 = h_y2;
}

namespace cascade_detail {

// The sections written out one after the other, each indexed by a constant,
// so that the compiler keeps their history in registers rather than in an
// array on the stack, whose stores and reloads would lengthen every
// section's recurrence.
template <typename Before, typename Then, std::size_t... K>
inline void run(std::array<BlockFilter, sizeof...(K)>& held, std::span<float> samples, Before& before,
                Then& then, std::index_sequence<K...>) noexcept {
  for (float& sample : samples) {
    float v = before(sample);
    ((v = held[K].process(v)), ...);
    sample = then(v);
  }
}

template <std::size_t M, typename Before, typename Then>
inline void run_sections(BlockFilter* const* sections, std::span<float> samples, Before& before,
                         Then& then) noexcept {
  // Copies held in locals for the run.
  std::array<BlockFilter, M> held;
  for (std::size_t k = 0; k < M; ++k) held[k] = *sections[k];
  run(held, samples, before, then, std::make_index_sequence<M>());
  for (std::size_t k = 0; k < M; ++k) {
    BlockFilter& f = *sections[k];
    f.x1 = held[k].x1;
    f.x2 = held[k].x2;
    f.y1 = held[k].y1;
    f.y2 = held[k].y2;
  }
}

}  // namespace cascade_detail

template <std::size_t N, typename Before, typename Then>
inline void process_cascade(const std::array<BlockFilter*, N>& sections, std::span<float> samples,
                            Before before, Then then) noexcept {
  // Two sections to a pass: two recurrences overlap, while the history of
  // three or more no longer fits the registers, and the chain of one sample
  // through many sections fills the processor's window before the next
  // sample's can start.
  static_assert(N > 0);
  KeepSample keep;
  if constexpr (N <= 2) {
    cascade_detail::run_sections<N>(sections.data(), samples, before, then);
  } else {
    cascade_detail::run_sections<2>(sections.data(), samples, before, keep);
    std::size_t k = 2;
    for (; k + 2 < N; k += 2) cascade_detail::run_sections<2>(sections.data() + k, samples, keep, keep);
    if (N - k == 2) {
      cascade_detail::run_sections<2>(sections.data() + k, samples, keep, then);
    } else {
      cascade_detail::run_sections<1>(sections.data() + k, samples, keep, then);
    }
  }
}

template <std::size_t N, typename Then>
inline void process_cascade(const std::array<BlockFilter*, N>& sections, std::span<float> samples,
                            Then then) noexcept {
  process_cascade(sections, samples, KeepSample{}, then);
}

template <std::size_t N>
inline void process_cascade(const std::array<BlockFilter*, N>& sections, std::span<float> samples) noexcept {
  process_cascade(sections, samples, KeepSample{}, KeepSample{});
}

}  // namespace vantrel::tone
