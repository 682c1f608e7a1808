// VANTREL_BENCH_OWN_MAIN
// The cost of the heaviest factory chain ("metal-lead"), and of the same chain
// with the longest reverb the ranges allow, at 32, 128 and 1024 frames a call:
// the mean cost as a share of real time on one core, the worst single call as
// a share of its period, and beside them a direct time-domain convolution of
// the same impulses (cabinet and reverb), whose ratio to the chain is the
// figure the partitioned convolution earns.
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "support/guitar_signal.hpp"
#include "support/thread_clock.hpp"
#include "tone/block_kinds.hpp"
#include "tone/cabinet_impulse.hpp"
#include "tone/factory_presets.hpp"
#include "tone/preset_resolution.hpp"
#include "tone/reverb_impulse.hpp"
#include "tone/tone_chain.hpp"

namespace {

using namespace vantrel::tone;
using vantrel::testing::guitar_like;
using vantrel::testing::thread_seconds;

constexpr double kRate = 48000.0;
constexpr double kSeconds = 20.0;
constexpr int kPasses = 3;

ChainSpec with_longest_reverb(ChainSpec spec) {
  for (BlockValues& block : spec.blocks) {
    if (block.kind == kinds::reverb) block.values[0] = BLOCK_KINDS[kinds::reverb].params[0].max;
  }
  return spec;
}

struct Figures {
  double mean_percent;   // of real time on one core
  double worst_percent;  // of one call's period
};

Figures one_pass(const ChainSpec& spec, std::size_t frames, const std::vector<float>& input) {
  ToneChain chain = build_tone_chain(spec, kRate);
  std::vector<float> buffer(frames);
  double total = 0.0, worst = 0.0;
  const std::size_t calls = input.size() / frames;
  for (std::size_t call = 0; call < calls; ++call) {
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(call * frames), frames, buffer.begin());
    const double start = thread_seconds();
    process_tone_chain(chain, buffer);
    const double seconds = thread_seconds() - start;
    total += seconds;
    worst = std::max(worst, seconds);
  }
  const double period = static_cast<double>(frames) / kRate;
  return {100.0 * total / (static_cast<double>(calls) * period), 100.0 * worst / period};
}

// The best of a few passes, each with a freshly built chain: on a shared
// machine the least disturbed pass is the nearest to the chain's own cost.
Figures run_chain(const ChainSpec& spec, std::size_t frames, const std::vector<float>& input) {
  Figures best{1e9, 1e9};
  for (int pass = 0; pass < kPasses; ++pass) {
    const Figures figures = one_pass(spec, frames, input);
    best.mean_percent = std::min(best.mean_percent, figures.mean_percent);
    best.worst_percent = std::min(best.worst_percent, figures.worst_percent);
  }
  return best;
}

// A direct convolution of the input with every tap of `impulse`: the mean
// cost per second of audio as a share of real time, measured over `seconds`.
double direct_convolution_percent(const std::vector<float>& impulse, const std::vector<float>& input,
                                  double seconds) {
  const std::size_t taps = impulse.size();
  const std::size_t frames = static_cast<std::size_t>(seconds * kRate);
  // Every input twice, `taps` apart, so the last `taps` inputs always lie contiguous.
  std::vector<float> history(2 * taps, 0.0f);
  std::vector<float> reversed(impulse.rbegin(), impulse.rend());
  std::size_t position = 0;
  float sink = 0.0f;
  const double start = thread_seconds();
  for (std::size_t n = 0; n < frames; ++n) {
    history[position] = history[position + taps] = input[n % input.size()];
    position = position + 1 == taps ? 0 : position + 1;
    const float* newest_last = history.data() + position;
    float y = 0.0f;
    for (std::size_t k = 0; k < taps; ++k) y += newest_last[k] * reversed[k];
    sink += y;
  }
  const double elapsed = thread_seconds() - start;
  if (sink == 12345.0f) fmt::print(" ");
  return 100.0 * elapsed / seconds;
}

std::vector<float> chain_impulses(const ChainSpec& spec) {
  std::vector<float> taps = load_cabinet_taps();
  for (const BlockValues& block : spec.blocks) {
    if (block.kind != kinds::reverb) continue;
    const auto impulse = reverb_impulse(block.choices[0], block.values[0], kRate);
    taps.insert(taps.end(), impulse->begin(), impulse->end());
  }
  return taps;
}

}  // namespace

int main() {
#if defined(__x86_64__)
  // The render runs with denormals flushed to zero; so does this measurement.
  _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
  fmt::print("{} s of audio a pass, best of {} passes, timed by the thread's own CPU clock\n", kSeconds,
             kPasses);
  const auto input = guitar_like(static_cast<std::size_t>(kSeconds * kRate));
  const ChainSpec heaviest = vantrel::testing::metal_lead_spec();
  const ChainSpec longest = with_longest_reverb(heaviest);
  struct Named {
    const char* name;
    const ChainSpec* spec;
  };
  const Named chains[] = {{"metal-lead", &heaviest}, {"metal-lead, 6 s reverb", &longest}};

  fmt::print("{:<24} {:>7} {:>12} {:>14} {:>16} {:>8}\n", "chain", "frames", "mean % core", "worst % period",
             "direct conv %", "ratio");
  for (const Named& named : chains) {
    const auto impulses = chain_impulses(*named.spec);
    const double direct = direct_convolution_percent(impulses, input, 0.25);
    for (std::size_t frames : {32u, 128u, 1024u}) {
      const Figures figures = run_chain(*named.spec, frames, input);
      fmt::print("{:<24} {:>7} {:>12.3f} {:>14.2f} {:>16.1f} {:>8.0f}\n", named.name, frames,
                 figures.mean_percent, figures.worst_percent, direct, direct / figures.mean_percent);
    }
    fmt::print("{:<24} impulse taps: {}\n", "", impulses.size());
  }
  fmt::print(
      "targets: mean under 3 % of one core at 128 frames; worst 128-frame call under 25 % of its period\n");
  return 0;
}
