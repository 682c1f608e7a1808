#include "audiofile/flac_analysis.hpp"

#include <algorithm>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vantrel::audiofile {

namespace {

constexpr std::uint64_t kMaxBits = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kMaxPartitionOrder = 8;
constexpr std::uint32_t kMaxFixedOrder = 4;
constexpr std::size_t kOrders = kMaxFixedOrder + 1;
constexpr std::size_t kChannels = 4;
constexpr std::size_t kMaxPartitions = std::size_t{1} << kMaxPartitionOrder;

unsigned highest_bit(std::uint64_t value) { return 63u - static_cast<unsigned>(__builtin_clzll(value)); }

// The cost g(k) = (k + 1) c + (t >> k) falls by ceil((t >> k) / 2) - c from k
// to k + 1, a step that never shrinks as k grows, so the cheapest parameter is
// the first k whose step is not a fall. With w the highest bit of t / c,
// c 2^w <= t < c 2^(w+1): the step from w is no fall, the one from w - 2 is,
// so that k is w - 1 or w, whichever costs less (w - 1 on a tie), and it lies
// among the candidates `choose_rice` tries (which are w - 1 and w when w is
// held at 30). With a = highest_bit(t) and b = highest_bit(c), t / c lies in
// (2^(a-b-1), 2^(a-b+1)), so w is a - b exactly when t >= c 2^(a-b) (below
// 2^(a+1), no overflow), else a - b - 1: no division needed. Below 2c (w 0,
// or t < c, which `choose_rice` treats alike) the parameter is 0.
inline RiceChoice rice_choice(std::uint64_t c, std::uint64_t t) {
  if (t < 2 * c) return {0, c + t};
  const unsigned shift = highest_bit(t) - highest_bit(c);
  const unsigned w = std::min(t >= (c << shift) ? shift : shift - 1, 30u);
  const std::uint64_t below = w * c + (t >> (w - 1));
  const std::uint64_t at = (w + 1) * c + (t >> w);
  return at < below ? RiceChoice{w, at} : RiceChoice{w - 1, below};
}

}  // namespace

RiceChoice choose_rice(std::uint64_t c, std::uint64_t t) {
  const unsigned w = t < c ? 0u : std::min(highest_bit(t / c), 30u);
  const unsigned first = w == 0 ? 0u : w - 1;
  const unsigned last = std::min(w, 29u) + 1;
  RiceChoice best{first, kMaxBits};
  for (unsigned k = first; k <= last; ++k) {
    const std::uint64_t cost = (k + 1) * c + (t >> k);
    if (cost < best.cost) best = {k, cost};
  }
  return best;
}

RiceChoice choose_rice_quickly(std::uint64_t c, std::uint64_t t) { return rice_choice(c, t); }

namespace {

// The finest partition order a block of n samples allows for a predictor
// order: partitions must split the block evenly and the first one must hold
// at least one residual.
std::uint32_t finest_partition_order(std::size_t n, std::uint32_t order) {
  std::uint32_t finest = 0;
  while (finest < kMaxPartitionOrder && n % (std::size_t{1} << (finest + 1)) == 0 &&
         (n >> (finest + 1)) > order) {
    ++finest;
  }
  return finest;
}

// The partition order of the fewest bits, the coarsest of equals.
std::uint32_t cheapest_partition_order(const std::array<std::uint64_t, kMaxPartitionOrder + 1>& totals,
                                       std::uint32_t finest) {
  std::uint32_t best = 0;
  for (std::uint32_t p = 1; p <= finest; ++p) {
    if (totals[p] < totals[best]) best = p;
  }
  return best;
}

// Makes the plan FIXED of an order when that is smaller than what it holds
// (a lower predictor order keeps an equal size).
bool take_if_smaller(SubframePlan& plan, std::uint32_t order, std::uint32_t partition_order,
                     std::uint64_t size) {
  if (size >= plan.bits) return false;
  plan.kind = SubframePlan::Kind::fixed;
  plan.order = order;
  plan.partition_order = partition_order;
  plan.bits = size;
  return true;
}

void make_constant(SubframePlan& plan, std::int64_t value, std::uint32_t width) {
  plan.kind = SubframePlan::Kind::constant;
  plan.value = value;
  plan.bits = width + 8;
}

}  // namespace

// --- the plain form -------------------------------------------------------------

std::vector<std::int64_t> fixed_residuals(std::span<const std::int64_t> x, std::uint32_t order) {
  std::vector<std::int64_t> e;
  if (x.size() <= order) return e;
  e.resize(x.size() - order);
  const std::int64_t* s = x.data();
  std::int64_t* out = e.data();
  const std::size_t n = x.size();
  switch (order) {
    case 0:
      for (std::size_t i = 0; i < n; ++i) out[i] = s[i];
      break;
    case 1:
      for (std::size_t i = 1; i < n; ++i) out[i - 1] = s[i] - s[i - 1];
      break;
    case 2:
      for (std::size_t i = 2; i < n; ++i) out[i - 2] = s[i] - 2 * s[i - 1] + s[i - 2];
      break;
    case 3:
      for (std::size_t i = 3; i < n; ++i) out[i - 3] = s[i] - 3 * s[i - 1] + 3 * s[i - 2] - s[i - 3];
      break;
    default:
      for (std::size_t i = 4; i < n; ++i)
        out[i - 4] = s[i] - 4 * s[i - 1] + 6 * s[i - 2] - 4 * s[i - 3] + s[i - 4];
      break;
  }
  return e;
}

SubframePlan analyse_subframe(std::span<const std::int64_t> x, std::uint32_t width) {
  const std::size_t n = x.size();
  SubframePlan best;
  if (std::all_of(x.begin(), x.end(), [&](std::int64_t v) { return v == x[0]; })) {
    make_constant(best, x[0], width);
    return best;
  }
  best.kind = SubframePlan::Kind::verbatim;
  best.bits = add_bits(static_cast<std::uint64_t>(n) * width, 8);

  const std::uint32_t max_order = static_cast<std::uint32_t>(std::min<std::size_t>(n - 1, kMaxFixedOrder));
  std::vector<std::uint64_t> sums;
  std::vector<std::uint64_t> counts;
  for (std::uint32_t d = 0; d <= max_order; ++d) {
    std::vector<std::int64_t> e = fixed_residuals(x, d);

    const std::uint32_t finest = finest_partition_order(n, d);
    // Sums of the finest partitions; each coarser order merges neighbours.
    const std::size_t parts = std::size_t{1} << finest;
    const std::size_t length = n >> finest;
    sums.assign(parts, 0);
    counts.assign(parts, length);
    counts[0] = length - d;
    for (std::size_t j = 0, i = 0; j < parts; ++j) {
      std::uint64_t t = 0;
      for (const std::size_t end = (j + 1) * length - d; i < end; ++i) t += zigzag(e[i]);
      sums[j] = t;
    }
    std::vector<std::uint64_t> level_sums = sums;
    std::vector<std::uint64_t> level_counts = counts;
    std::array<std::uint64_t, kMaxPartitionOrder + 1> totals{};
    for (std::uint32_t p = finest + 1; p-- > 0;) {
      const std::size_t count = std::size_t{1} << p;
      if (p < finest) {
        for (std::size_t j = 0; j < count; ++j) {
          level_sums[j] = level_sums[2 * j] + level_sums[2 * j + 1];
          level_counts[j] = level_counts[2 * j] + level_counts[2 * j + 1];
        }
      }
      std::uint64_t total = 0;
      for (std::size_t j = 0; j < count; ++j) total += choose_rice(level_counts[j], level_sums[j]).cost + 5;
      totals[p] = total;
    }
    const std::uint32_t best_order = cheapest_partition_order(totals, finest);
    if (take_if_smaller(best, d, best_order, add_bits(totals[best_order], std::uint64_t{d} * width + 14))) {
      // The chosen order's parameters, from the finest sums merged up to it.
      const std::size_t count = std::size_t{1} << best_order;
      const std::size_t group = parts / count;
      best.parameters.assign(count, 0);
      for (std::size_t j = 0; j < count; ++j) {
        std::uint64_t t = 0;
        std::uint64_t c = 0;
        for (std::size_t g = j * group; g < (j + 1) * group; ++g) {
          t += sums[g];
          c += counts[g];
        }
        best.parameters[j] = choose_rice(c, t).parameter;
      }
    }
  }
  return best;
}

// --- one pass over four channels ------------------------------------------------

namespace {

// Every predictor order's residual of a sample is a running difference of the
// one below (e1 = e0 - the previous e0, and so on), so one pass keeps the last
// sample's e0 to e3 and adds each order's zigzag value into the sum of the
// sample's partition. Sample i has residuals of the orders up to i only.
// sums[(j * kOrders + d) * kChannels + channel] is partition j's for order d.
void sum_partitions_plain(const std::array<std::span<const std::int64_t>, 4>& channels, std::size_t length,
                          std::size_t parts, std::uint64_t* sums) {
  for (std::size_t ch = 0; ch < kChannels; ++ch) {
    const std::int64_t* x = channels[ch].data();
    std::int64_t p0 = 0, p1 = 0, p2 = 0, p3 = 0;
    std::size_t i = 0;
    for (std::size_t j = 0; j < parts; ++j) {
      std::uint64_t acc[kOrders] = {};
      for (const std::size_t end = (j + 1) * length; i < end; ++i) {
        const std::int64_t e0 = x[i];
        const std::int64_t e1 = e0 - p0;
        const std::int64_t e2 = e1 - p1;
        const std::int64_t e3 = e2 - p2;
        const std::int64_t e4 = e3 - p3;
        p0 = e0;
        p1 = e1;
        p2 = e2;
        p3 = e3;
        acc[0] += zigzag(e0);
        if (i >= 1) acc[1] += zigzag(e1);
        if (i >= 2) acc[2] += zigzag(e2);
        if (i >= 3) acc[3] += zigzag(e3);
        if (i >= 4) acc[4] += zigzag(e4);
      }
      for (std::size_t d = 0; d < kOrders; ++d) sums[(j * kOrders + d) * kChannels + ch] = acc[d];
    }
  }
}

#if defined(__x86_64__)

// The running differences of four channels at once, one 64-bit lane each.
struct Lanes {
  __m256i p0, p1, p2, p3;
  __m256i acc[kOrders];
};

__attribute__((target("avx2"), always_inline)) inline __m256i zigzag_lanes(__m256i e) {
  const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), e);
  return _mm256_xor_si256(_mm256_add_epi64(e, e), negative);
}

// One sample of the four channels; `top` is the highest order it has a
// residual of (its index while that is below 4).
__attribute__((target("avx2"), always_inline)) inline void step_lanes(Lanes& s, __m256i e0, std::size_t top) {
  const __m256i e1 = _mm256_sub_epi64(e0, s.p0);
  const __m256i e2 = _mm256_sub_epi64(e1, s.p1);
  const __m256i e3 = _mm256_sub_epi64(e2, s.p2);
  const __m256i e4 = _mm256_sub_epi64(e3, s.p3);
  s.p0 = e0;
  s.p1 = e1;
  s.p2 = e2;
  s.p3 = e3;
  s.acc[0] = _mm256_add_epi64(s.acc[0], zigzag_lanes(e0));
  if (top >= 1) s.acc[1] = _mm256_add_epi64(s.acc[1], zigzag_lanes(e1));
  if (top >= 2) s.acc[2] = _mm256_add_epi64(s.acc[2], zigzag_lanes(e2));
  if (top >= 3) s.acc[3] = _mm256_add_epi64(s.acc[3], zigzag_lanes(e3));
  if (top >= 4) s.acc[4] = _mm256_add_epi64(s.acc[4], zigzag_lanes(e4));
}

__attribute__((target("avx2"), always_inline)) inline __m256i gather_lanes(const std::int64_t* a,
                                                                           const std::int64_t* b,
                                                                           const std::int64_t* c,
                                                                           const std::int64_t* d,
                                                                           std::size_t i) {
  return _mm256_set_epi64x(d[i], c[i], b[i], a[i]);
}

__attribute__((target("avx2"))) void sum_partitions_avx2(
    const std::array<std::span<const std::int64_t>, 4>& channels, std::size_t length, std::size_t parts,
    std::uint64_t* sums) {
  const std::int64_t* a = channels[0].data();
  const std::int64_t* b = channels[1].data();
  const std::int64_t* c = channels[2].data();
  const std::int64_t* d = channels[3].data();
  Lanes s;
  s.p0 = s.p1 = s.p2 = s.p3 = _mm256_setzero_si256();
  std::size_t i = 0;
  for (std::size_t j = 0; j < parts; ++j) {
    for (auto& acc : s.acc) acc = _mm256_setzero_si256();
    const std::size_t end = (j + 1) * length;
    for (; i < end && i < kMaxFixedOrder; ++i) step_lanes(s, gather_lanes(a, b, c, d, i), i);
    // Four samples of each channel, turned into four samples of all channels.
    for (; i + 4 <= end; i += 4) {
      const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
      const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
      const __m256i vc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + i));
      const __m256i vd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
      const __m256i ab_even = _mm256_unpacklo_epi64(va, vb);
      const __m256i ab_odd = _mm256_unpackhi_epi64(va, vb);
      const __m256i cd_even = _mm256_unpacklo_epi64(vc, vd);
      const __m256i cd_odd = _mm256_unpackhi_epi64(vc, vd);
      step_lanes(s, _mm256_permute2x128_si256(ab_even, cd_even, 0x20), kMaxFixedOrder);
      step_lanes(s, _mm256_permute2x128_si256(ab_odd, cd_odd, 0x20), kMaxFixedOrder);
      step_lanes(s, _mm256_permute2x128_si256(ab_even, cd_even, 0x31), kMaxFixedOrder);
      step_lanes(s, _mm256_permute2x128_si256(ab_odd, cd_odd, 0x31), kMaxFixedOrder);
    }
    for (; i < end; ++i) step_lanes(s, gather_lanes(a, b, c, d, i), kMaxFixedOrder);
    for (std::size_t order = 0; order < kOrders; ++order) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + (j * kOrders + order) * kChannels), s.acc[order]);
    }
  }
}

#endif

// The bits of every partition order of every predictor order of the four
// channels: totals[channel][order][partition order], each the sum over its
// partitions of the cheapest Rice cost and the 5 bits of its parameter.
using LevelTotals =
    std::array<std::array<std::array<std::uint64_t, kMaxPartitionOrder + 1>, kOrders>, kChannels>;

// What the sums of the pass are laid out for: n samples, the finest
// partition order of order 0 (which every other order's finest one divides)
// and the highest predictor order the block allows.
struct Layout {
  std::size_t n;
  std::uint32_t finest0;
  std::uint32_t max_order;

  std::size_t sum_index(std::size_t partition, std::size_t order) const {
    return (partition * kOrders + order) * kChannels;
  }
};

// Each channel in turn, its coarser partitions merging neighbours.
void level_totals_plain(const Layout& layout, const std::uint64_t* sums, LevelTotals& totals) {
  std::array<std::uint64_t, kMaxPartitions> level{};
  for (std::uint32_t d = 0; d <= layout.max_order; ++d) {
    const std::uint32_t finest = finest_partition_order(layout.n, d);
    const std::size_t group = std::size_t{1} << (layout.finest0 - finest);
    for (std::size_t ch = 0; ch < kChannels; ++ch) {
      for (std::size_t j = 0; j < (std::size_t{1} << finest); ++j) {
        std::uint64_t t = 0;
        for (std::size_t g = j * group; g < (j + 1) * group; ++g) t += sums[layout.sum_index(g, d) + ch];
        level[j] = t;
      }
      for (std::uint32_t p = finest + 1; p-- > 0;) {
        const std::size_t count = std::size_t{1} << p;
        if (p < finest) {
          for (std::size_t j = 0; j < count; ++j) level[j] = level[2 * j] + level[2 * j + 1];
        }
        const std::uint64_t length = layout.n >> p;
        std::uint64_t total = rice_choice(length - d, level[0]).cost + 5;
        for (std::size_t j = 1; j < count; ++j) total += rice_choice(length, level[j]).cost + 5;
        totals[ch][d][p] = total;
      }
    }
  }
}

#if defined(__x86_64__)

// The cheapest Rice cost of partitions of c values in four lanes, each sum t
// below 2^52, worked out as `rice_choice` does: its highest bit is the
// exponent of t as a double, which 2^52 + t minus 2^52 gives exactly.
__attribute__((target("avx2"), always_inline)) inline __m256i rice_cost_lanes(__m256i t, std::uint64_t c) {
  const __m256i vc = _mm256_set1_epi64x(static_cast<std::int64_t>(c));
  const __m256i magic = _mm256_set1_epi64x(0x4330000000000000);
  const __m256d exact =
      _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(t, magic)), _mm256_castsi256_pd(magic));
  const __m256i high = _mm256_srli_epi64(_mm256_castpd_si256(exact), 52);
  const __m256i shift =
      _mm256_sub_epi64(high, _mm256_set1_epi64x(static_cast<std::int64_t>(1023 + highest_bit(c))));
  // w: shift, or one less where t < c << shift; at most 30.
  __m256i w = _mm256_add_epi64(shift, _mm256_cmpgt_epi64(_mm256_sllv_epi64(vc, shift), t));
  const __m256i thirty = _mm256_set1_epi64x(30);
  w = _mm256_blendv_epi8(w, thirty, _mm256_cmpgt_epi64(w, thirty));
  const __m256i wc = _mm256_mul_epu32(w, vc);
  const __m256i below =
      _mm256_add_epi64(wc, _mm256_srlv_epi64(t, _mm256_sub_epi64(w, _mm256_set1_epi64x(1))));
  const __m256i at = _mm256_add_epi64(_mm256_add_epi64(wc, vc), _mm256_srlv_epi64(t, w));
  const __m256i cost = _mm256_blendv_epi8(below, at, _mm256_cmpgt_epi64(below, at));
  // Below 2c the parameter is 0 (the lanes above are of no use there).
  const __m256i small = _mm256_cmpgt_epi64(_mm256_add_epi64(vc, vc), t);
  return _mm256_blendv_epi8(cost, _mm256_add_epi64(vc, t), small);
}

__attribute__((target("avx2"))) void rice_costs_avx2(const std::uint64_t* sums, std::uint64_t c,
                                                     std::uint64_t* costs) {
  const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(costs), rice_cost_lanes(t, c));
}

// The four channels at once, one 64-bit lane each. Gives false, and no
// totals, where a sum reaches 2^52 (the plain form takes those).
__attribute__((target("avx2"))) bool level_totals_avx2(const Layout& layout, const std::uint64_t* sums,
                                                       LevelTotals& totals) {
  // Every merged sum is at most its order's sum over the whole block.
  __m256i whole[kOrders];
  for (auto& v : whole) v = _mm256_setzero_si256();
  for (std::size_t j = 0; j < (std::size_t{1} << layout.finest0); ++j) {
    for (std::size_t d = 0; d < kOrders; ++d) {
      whole[d] = _mm256_add_epi64(
          whole[d], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + layout.sum_index(j, d))));
    }
  }
  for (const auto& v : whole) {
    const __m256i high = _mm256_srli_epi64(v, 52);
    if (!_mm256_testz_si256(high, high)) return false;
  }

  __m256i level[kMaxPartitions];
  for (std::uint32_t d = 0; d <= layout.max_order; ++d) {
    const std::uint32_t finest = finest_partition_order(layout.n, d);
    const std::size_t group = std::size_t{1} << (layout.finest0 - finest);
    for (std::size_t j = 0; j < (std::size_t{1} << finest); ++j) {
      __m256i t = _mm256_setzero_si256();
      for (std::size_t g = j * group; g < (j + 1) * group; ++g) {
        t = _mm256_add_epi64(
            t, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + layout.sum_index(g, d))));
      }
      level[j] = t;
    }
    for (std::uint32_t p = finest + 1; p-- > 0;) {
      const std::size_t count = std::size_t{1} << p;
      if (p < finest) {
        for (std::size_t j = 0; j < count; ++j) level[j] = _mm256_add_epi64(level[2 * j], level[2 * j + 1]);
      }
      const std::uint64_t length = layout.n >> p;
      __m256i total = _mm256_add_epi64(rice_cost_lanes(level[0], length - d),
                                       _mm256_set1_epi64x(static_cast<std::int64_t>(5 * count)));
      for (std::size_t j = 1; j < count; ++j)
        total = _mm256_add_epi64(total, rice_cost_lanes(level[j], length));
      alignas(32) std::uint64_t lanes[kChannels];
      _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), total);
      for (std::size_t ch = 0; ch < kChannels; ++ch) totals[ch][d][p] = lanes[ch];
    }
  }
  return true;
}

#endif

// The plan of one channel from the pass's sums and the totals they give.
void plan_channel(std::span<const std::int64_t> x, std::uint32_t width, const Layout& layout,
                  const std::uint64_t* sums, std::size_t ch, const LevelTotals& totals, SubframePlan& best) {
  const std::size_t n = x.size();
  const auto sum_at = [&](std::size_t j, std::size_t d) { return sums[layout.sum_index(j, d) + ch]; };
  best.value = 0;
  best.order = 0;
  best.partition_order = 0;
  best.parameters.clear();
  // All samples are equal exactly when every order-1 residual is zero.
  std::uint64_t order1 = 0;
  for (std::size_t j = 0; j < (std::size_t{1} << layout.finest0); ++j) order1 |= sum_at(j, 1);
  if (n == 1 || order1 == 0) {
    make_constant(best, x[0], width);
    return;
  }
  best.kind = SubframePlan::Kind::verbatim;
  best.bits = add_bits(static_cast<std::uint64_t>(n) * width, 8);
  for (std::uint32_t d = 0; d <= layout.max_order; ++d) {
    const std::uint32_t p = cheapest_partition_order(totals[ch][d], finest_partition_order(n, d));
    take_if_smaller(best, d, p, add_bits(totals[ch][d][p], std::uint64_t{d} * width + 14));
  }
  if (best.kind != SubframePlan::Kind::fixed) return;
  // The parameters of the chosen orders alone.
  const std::uint32_t d = best.order;
  const std::size_t count = std::size_t{1} << best.partition_order;
  const std::size_t group = (std::size_t{1} << layout.finest0) / count;
  const std::uint64_t length = n >> best.partition_order;
  best.parameters.assign(count, 0);
  for (std::size_t j = 0; j < count; ++j) {
    std::uint64_t t = 0;
    for (std::size_t g = j * group; g < (j + 1) * group; ++g) t += sum_at(g, d);
    best.parameters[j] = rice_choice(j == 0 ? length - d : length, t).parameter;
  }
}

}  // namespace

bool can_run(AnalysisForm form) {
  switch (form) {
    case AnalysisForm::plain:
      return true;
    case AnalysisForm::avx2:
#if defined(__x86_64__)
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

AnalysisForm fastest_analysis_form() {
  return can_run(AnalysisForm::avx2) ? AnalysisForm::avx2 : AnalysisForm::plain;
}

std::array<std::uint64_t, 4> rice_costs(const std::array<std::uint64_t, 4>& sums, std::uint64_t c,
                                        AnalysisForm form) {
  std::array<std::uint64_t, 4> costs{};
#if defined(__x86_64__)
  if (form == AnalysisForm::avx2 && can_run(form)) {
    rice_costs_avx2(sums.data(), c, costs.data());
    return costs;
  }
#endif
  for (std::size_t i = 0; i < 4; ++i) costs[i] = rice_choice(c, sums[i]).cost;
  return costs;
}

BlockAnalysis::BlockAnalysis(AnalysisForm form) : form_(can_run(form) ? form : AnalysisForm::plain) {
  sums_.reserve(kMaxPartitions * kOrders * kChannels);
  for (auto& plan : plans_) plan.parameters.reserve(kMaxPartitions);
}

void BlockAnalysis::analyse(const std::array<std::span<const std::int64_t>, 4>& channels,
                            const std::array<std::uint32_t, 4>& widths) {
  const std::size_t n = channels[0].size();
  const std::uint32_t finest0 = finest_partition_order(n, 0);
  const std::size_t parts = std::size_t{1} << finest0;
  const std::size_t length = n >> finest0;
  sums_.resize(parts * kOrders * kChannels);
#if defined(__x86_64__)
  if (form_ == AnalysisForm::avx2) {
    sum_partitions_avx2(channels, length, parts, sums_.data());
  } else {
    sum_partitions_plain(channels, length, parts, sums_.data());
  }
#else
  sum_partitions_plain(channels, length, parts, sums_.data());
#endif
  const Layout layout{n, finest0, static_cast<std::uint32_t>(std::min<std::size_t>(n - 1, kMaxFixedOrder))};
  LevelTotals totals{};
#if defined(__x86_64__)
  if (form_ != AnalysisForm::avx2 || !level_totals_avx2(layout, sums_.data(), totals)) {
    level_totals_plain(layout, sums_.data(), totals);
  }
#else
  level_totals_plain(layout, sums_.data(), totals);
#endif
  for (std::size_t ch = 0; ch < kChannels; ++ch) {
    plan_channel(channels[ch], widths[ch], layout, sums_.data(), ch, totals, plans_[ch]);
  }
}

}  // namespace vantrel::audiofile
