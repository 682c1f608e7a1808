#pragma once
// How our FLAC encoder chooses a subframe's coding: CONSTANT, VERBATIM or the
// FIXED predictor of order 0 to 4 whose Rice partitions (orders 0 to 8, one
// parameter each) cost the fewest bits, estimated from each partition's sum of
// residuals. `analyse_subframe` is the plain form, one predictor order after
// another; `BlockAnalysis` finds the same plans for the four channels of a
// stereo block in one pass over their samples.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::audiofile {

// The chosen coding of one subframe and its estimated size in bits.
struct SubframePlan {
  enum class Kind { constant, verbatim, fixed };
  Kind kind = Kind::verbatim;
  std::int64_t value = 0;                 // constant
  std::uint32_t order = 0;                // fixed: predictor order 0 to 4
  std::uint32_t partition_order = 0;      // fixed: 0 to 8
  std::vector<std::uint32_t> parameters;  // fixed: one Rice parameter per partition
  std::uint64_t bits = 0;

  bool operator==(const SubframePlan&) const = default;
};

// The largest Rice parameter a 4-bit field carries (15 escapes); larger ones
// take the 5-bit fields of RICE2.
inline constexpr std::uint32_t kRiceLimit = 14;

// Sizes in bits add up to at most the largest value rather than wrapping.
inline std::uint64_t add_bits(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  return a > kMax - b ? kMax : a + b;
}

// The unsigned value a residual is Rice-coded as: 0, -1, 1, -2 become 0, 1, 2, 3.
inline std::uint64_t zigzag(std::int64_t e) {
  return (static_cast<std::uint64_t>(e) << 1) ^ static_cast<std::uint64_t>(e >> 63);
}

// The cheapest Rice parameter of a partition of c values (at least one)
// summing to t, and its estimated cost in bits: (k + 1) c + (t >> k).
struct RiceChoice {
  std::uint32_t parameter;
  std::uint64_t cost;
  bool operator==(const RiceChoice&) const = default;
};
// Tries the parameters around log2(t / c).
RiceChoice choose_rice(std::uint64_t c, std::uint64_t t);
// The same choice worked out without a division or a search.
RiceChoice choose_rice_quickly(std::uint64_t c, std::uint64_t t);

// How `BlockAnalysis` sums its partitions and costs: plain C++, or four
// channels to a register with AVX2 where the processor has it. Both give the
// same sums and costs.
enum class AnalysisForm { plain, avx2 };

bool can_run(AnalysisForm form);
// AVX2 where the processor has it, else plain.
AnalysisForm fastest_analysis_form();

// The costs `choose_rice_quickly` gives four partitions of c values each with
// these sums (each below 2^52), worked out as the form does in the analysis.
std::array<std::uint64_t, 4> rice_costs(const std::array<std::uint64_t, 4>& sums, std::uint64_t c,
                                        AnalysisForm form);

// The residuals of the fixed predictor of an order, from index `order` on.
std::vector<std::int64_t> fixed_residuals(std::span<const std::int64_t> samples, std::uint32_t order);

// The cheapest coding of a subframe of at least one sample of `width` bits.
SubframePlan analyse_subframe(std::span<const std::int64_t> samples, std::uint32_t width);

// The plans of four subframes of one block (left, right, side, mid), each the
// plan `analyse_subframe` gives its channel and width. It keeps its buffers,
// so once warm analysing block after block allocates nothing.
class BlockAnalysis {
 public:
  explicit BlockAnalysis(AnalysisForm form = fastest_analysis_form());

  // Four channels of one length, at least one sample, of at most 33 bits each
  // (the side of two 32-bit channels).
  void analyse(const std::array<std::span<const std::int64_t>, 4>& channels,
               const std::array<std::uint32_t, 4>& widths);
  const SubframePlan& plan(std::size_t channel) const { return plans_[channel]; }

 private:
  AnalysisForm form_;
  std::vector<std::uint64_t> sums_;  // [partition][predictor order][channel]
  std::array<SubframePlan, 4> plans_;
};

}  // namespace vantrel::audiofile
