// VANTREL_BENCH_OWN_MAIN
// The heaviest factory chain ("metal-lead") with every block that has a faster
// form in that form against the same chain in the plain forms, in one run
// on one core: passes alternate between the two, each call's cheapest run
// over the passes counts, and the ratio of their mean costs at 128 frames is
// the figure (target: at least 2). Both chains get the same input and must
// give the same bits; the worst single call of each is printed beside it.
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
constexpr int kPasses = 9;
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

// Each call's cost in one pass, as a share of the call's period.
struct Pass {
  std::vector<double> calls;
  std::vector<float> output;
};

Pass one_pass(const ChainSpec& spec, bool reference, const std::vector<float>& input) {
  ToneChain chain = chain_in_form(spec, reference);
  Pass pass;
  pass.output = input;
  const std::size_t calls = input.size() / kFrames;
  const double period = static_cast<double>(kFrames) / kRate;
  pass.calls.reserve(calls);
  for (std::size_t call = 0; call < calls; ++call) {
    const std::span<float> block(pass.output.data() + call * kFrames, kFrames);
    const double start = thread_seconds();
    process_tone_chain(chain, block);
    pass.calls.push_back(100.0 * (thread_seconds() - start) / period);
  }
  return pass;
}

// Every call's cheapest run over the passes: another program's work on the
// core can only make a call dearer, so the least of several runs of the
// same call on the same input comes closest to its own cost.
struct Best {
  std::vector<double> calls;

  void take(const Pass& pass) {
    if (calls.empty()) calls.assign(pass.calls.size(), 1e9);
    for (std::size_t i = 0; i < calls.size(); ++i) calls[i] = std::min(calls[i], pass.calls[i]);
  }
  double mean() const {
    double total = 0.0;
    for (const double c : calls) total += c;
    return total / static_cast<double>(calls.size());
  }
  double worst() const { return *std::max_element(calls.begin(), calls.end()); }
};

}  // namespace

int main() {
#if defined(__x86_64__)
  _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
  const auto input = guitar_like(static_cast<std::size_t>(kSeconds * kRate));
  const ChainSpec spec = vantrel::testing::metal_lead_spec();
  Best plain, fast;
  bool same = true;
  for (int pass = 0; pass < kPasses; ++pass) {
    const Pass p = one_pass(spec, true, input);
    const Pass f = one_pass(spec, false, input);
    same = same && std::memcmp(p.output.data(), f.output.data(), p.output.size() * sizeof(float)) == 0;
    plain.take(p);
    fast.take(f);
  }
  fmt::print("metal-lead at {} frames, {} s a pass, {} alternating passes, each call's cheapest run\n",
             kFrames, kSeconds, kPasses);
  fmt::print("{:<10} {:>12} {:>15}\n", "form", "mean % core", "worst % period");
  fmt::print("{:<10} {:>12.3f} {:>15.2f}\n", "plain", plain.mean(), plain.worst());
  fmt::print("{:<10} {:>12.3f} {:>15.2f}\n", "one-pass", fast.mean(), fast.worst());
  fmt::print("ratio {:.2f} (target at least 2); output {}\n", plain.mean() / fast.mean(),
             same ? "bit-identical" : "DIFFERS");
  return same ? 0 : 1;
}
