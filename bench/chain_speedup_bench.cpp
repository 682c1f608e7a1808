// VANTREL_BENCH_OWN_MAIN
// The heaviest factory chain ("metal-lead") with every block that has a faster
// form in that form against the same chain in the plain forms, in one run
// on one core: passes alternate between the two, the best pass of each
// counts, and the ratio of their mean costs at 128 frames is the figure
// (target: at least 2). Both chains get the same input and must give the
// same bits; the worst single call of each is printed beside it.
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "dsp/convolver.hpp"
#include "support/guitar_signal.hpp"
#include "support/thread_clock.hpp"
#include "tone/amp_block.hpp"
#include "tone/delay_block.hpp"
#include "tone/drive_block.hpp"
#include "tone/eq_block.hpp"
#include "tone/factory_presets.hpp"
#include "tone/preset_resolution.hpp"
#include "tone/reverb_block.hpp"
#include "tone/tone_chain.hpp"

namespace {

using namespace vantrel::tone;
using vantrel::testing::guitar_like;
using vantrel::testing::thread_seconds;

constexpr double kRate = 48000.0;
constexpr double kSeconds = 10.0;
constexpr int kPasses = 5;
constexpr std::size_t kFrames = 128;

ToneChain chain_in_form(const ChainSpec& spec, bool reference) {
  ToneChain chain = build_tone_chain(spec, kRate);
  for (ToneBlock& block : chain.blocks) {
    if (auto* drive = std::get_if<kinds::drive>(&block.state.state)) (*drive)->reference = reference;
    if (auto* amp = std::get_if<kinds::amp>(&block.state.state)) (*amp)->reference = reference;
    if (auto* cabinet = std::get_if<kinds::cabinet>(&block.state.state))
      (*cabinet)->use_plain_form(reference);
    if (auto* gate = std::get_if<kinds::gate>(&block.state.state)) gate->reference = reference;
    if (auto* eq = std::get_if<kinds::eq>(&block.state.state)) (*eq)->reference = reference;
    if (auto* delay = std::get_if<kinds::delay>(&block.state.state)) (*delay)->reference = reference;
    if (auto* reverb = std::get_if<kinds::reverb>(&block.state.state))
      (*reverb)->convolver.use_plain_form(reference);
  }
  return chain;
}

struct Pass {
  double mean_percent = 1e9;   // of real time on one core
  double worst_percent = 1e9;  // of one call's period
  std::vector<float> output;
};

Pass one_pass(const ChainSpec& spec, bool reference, const std::vector<float>& input) {
  ToneChain chain = chain_in_form(spec, reference);
  Pass pass;
  pass.output = input;
  double total = 0.0, worst = 0.0;
  const std::size_t calls = input.size() / kFrames;
  for (std::size_t call = 0; call < calls; ++call) {
    const std::span<float> block(pass.output.data() + call * kFrames, kFrames);
    const double start = thread_seconds();
    process_tone_chain(chain, block);
    const double seconds = thread_seconds() - start;
    total += seconds;
    worst = std::max(worst, seconds);
  }
  const double period = static_cast<double>(kFrames) / kRate;
  pass.mean_percent = 100.0 * total / (static_cast<double>(calls) * period);
  pass.worst_percent = 100.0 * worst / period;
  return pass;
}

}  // namespace

int main() {
#if defined(__x86_64__)
  _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
  const auto input = guitar_like(static_cast<std::size_t>(kSeconds * kRate));
  const ChainSpec spec = vantrel::testing::metal_lead_spec();
  Pass plain, fast;
  bool same = true;
  for (int pass = 0; pass < kPasses; ++pass) {
    Pass p = one_pass(spec, true, input);
    Pass f = one_pass(spec, false, input);
    same = same && std::memcmp(p.output.data(), f.output.data(), p.output.size() * sizeof(float)) == 0;
    plain.mean_percent = std::min(plain.mean_percent, p.mean_percent);
    plain.worst_percent = std::min(plain.worst_percent, p.worst_percent);
    fast.mean_percent = std::min(fast.mean_percent, f.mean_percent);
    fast.worst_percent = std::min(fast.worst_percent, f.worst_percent);
  }
  fmt::print("metal-lead at {} frames, {} s a pass, best of {} alternating passes\n", kFrames, kSeconds,
             kPasses);
  fmt::print("{:<10} {:>12} {:>15}\n", "form", "mean % core", "worst % period");
  fmt::print("{:<10} {:>12.3f} {:>15.2f}\n", "plain", plain.mean_percent, plain.worst_percent);
  fmt::print("{:<10} {:>12.3f} {:>15.2f}\n", "one-pass", fast.mean_percent, fast.worst_percent);
  fmt::print("ratio {:.2f} (target at least 2); output {}\n", plain.mean_percent / fast.mean_percent,
             same ? "bit-identical" : "DIFFERS");
  return same ? 0 : 1;
}
