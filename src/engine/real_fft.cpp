/*
 * Puts the samples in bit-reversed order, then merges ever larger blocks, from pairs up to the
 * whole length. Index order and twiddle factors come from a plan built at a thread's first call
 * for a length and looked up after that. Plans stay until their thread ends, so memory grows with
 * the number of different lengths used.
 */
#include "engine/real_fft.hpp"

#include <cmath>
#include <numbers>
#include <unordered_map>
#include <utility>

namespace vantrel::engine {
namespace {

// The bit-reversal permutation and the twiddle factors of one length.
struct FftPlan {
  std::vector<std::size_t> reversed;
  std::vector<double> cos_table;
  std::vector<double> sin_table;
};

FftPlan make_plan(std::size_t n) {
  FftPlan plan;
  int bits = 0;
  while ((std::size_t{1} << bits) < n) ++bits;
  plan.reversed.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t r = 0;
    // Bit b moves to bits - 1 - b: for n = 8, index 1 (001) maps to 4 (100) and 3 (011) to 6
    // (110).
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
    plan.reversed[i] = r;
  }
  plan.cos_table.resize(n / 2);
  plan.sin_table.resize(n / 2);
  for (std::size_t j = 0; j < n / 2; ++j) {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n);
    plan.cos_table[j] = std::cos(angle);
    plan.sin_table[j] = std::sin(angle);
  }
  return plan;
}

// Plans are kept per thread, so the cache needs no lock; a map's entries stay
// where they are as others are added.
const FftPlan& plan_for(std::size_t n) {
  thread_local std::unordered_map<std::size_t, FftPlan> cache;
  const auto found = cache.find(n);
  if (found != cache.end()) return found->second;
  return cache.emplace(n, make_plan(n)).first->second;
}

}  // namespace

void real_fft(std::vector<double>& re, std::vector<double>& im) {
  const std::size_t n = re.size();
  if (n < 2 || im.size() != n || (n & (n - 1)) != 0) return;
  const FftPlan& plan = plan_for(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = plan.reversed[i];
    // Reversal is its own inverse, so swapping on both visits would undo the exchange.
    if (r > i) {
      std::swap(re[i], re[r]);
      std::swap(im[i], im[r]);
    }
  }
  for (std::size_t size = 2; size <= n; size *= 2) {
    const std::size_t half = size / 2;
    // Smaller blocks stride through the same table: n = 8 and size = 4 use entries 0 and 2. The
    // index stays below n / 2, which is why half a turn is stored.
    const std::size_t step = n / size;
    for (std::size_t start = 0; start < n; start += size) {
      for (std::size_t j = 0; j < half; ++j) {
        // w = e^(-2 pi i j step / n)
        const double wr = plan.cos_table[j * step];
        const double wi = -plan.sin_table[j * step];
        const std::size_t a = start + j;
        const std::size_t b = a + half;
        const double tr = re[b] * wr - im[b] * wi;
        const double ti = re[b] * wi + im[b] * wr;
        // The b half is written first, while the a half still holds its old values.
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

}  // namespace vantrel::engine
