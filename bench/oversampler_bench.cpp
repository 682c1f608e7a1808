// VANTREL_BENCH_OWN_MAIN
// The four-times oversampler's block runs, up and back down, at 128 frames a
// call, in each form this processor runs: the cost of one sample (raised,
// bent by a curve, brought back) in nanoseconds, the best of alternating
// passes, and each form's ratio to the plain one. Every form must give the
// plain form's bits.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "dsp/oversampler.hpp"
#include "support/guitar_signal.hpp"
#include "support/thread_clock.hpp"

namespace {

using vantrel::dsp::OversamplerForm;

constexpr std::size_t kFrames = 128;
constexpr std::size_t kSamples = 480000;
constexpr int kPasses = 15;

struct Pass {
  double nanoseconds = 0.0;  // a sample
  std::vector<float> output;
};

Pass one_pass(OversamplerForm form, const std::vector<float>& input) {
  vantrel::dsp::Oversampler os = vantrel::dsp::new_oversampler();
  Pass pass;
  pass.output.resize(input.size());
  std::vector<float> raised(4 * kFrames);
  const double start = vantrel::testing::thread_seconds();
  for (std::size_t at = 0; at + kFrames <= input.size(); at += kFrames) {
    vantrel::dsp::upsample_block(os, input.data() + at, raised.data(), kFrames, form);
    for (float& t : raised) t = t / (1.0f + std::fabs(t));
    vantrel::dsp::downsample_block(os, raised.data(), pass.output.data() + at, kFrames, form);
    vantrel::dsp::flush_oversampler_denormals(os);
  }
  pass.nanoseconds = 1e9 * (vantrel::testing::thread_seconds() - start) / static_cast<double>(input.size());
  return pass;
}

}  // namespace

int main() {
#if defined(__x86_64__)
  _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
  const auto input = vantrel::testing::guitar_like(kSamples);
  std::vector<double> best(vantrel::dsp::kOversamplerForms.size(), 1e9);
  std::vector<float> reference;
  bool same = true;
  for (int pass = 0; pass < kPasses; ++pass) {
    for (std::size_t f = 0; f < best.size(); ++f) {
      const OversamplerForm form = vantrel::dsp::kOversamplerForms[f];
      if (!vantrel::dsp::runs_oversampler_form(form)) continue;
      Pass p = one_pass(form, input);
      if (form == OversamplerForm::plain) reference = p.output;
      same = same && std::memcmp(p.output.data(), reference.data(), reference.size() * sizeof(float)) == 0;
      best[f] = std::min(best[f], p.nanoseconds);
    }
  }
  fmt::print("oversampler up and down at {} frames, best of {} alternating passes\n", kFrames, kPasses);
  fmt::print("{:<8} {:>12} {:>8}\n", "form", "ns a sample", "ratio");
  for (std::size_t f = 0; f < best.size(); ++f) {
    const OversamplerForm form = vantrel::dsp::kOversamplerForms[f];
    if (!vantrel::dsp::runs_oversampler_form(form)) continue;
    fmt::print("{:<8} {:>12.2f} {:>8.2f}\n", vantrel::dsp::oversampler_form_name(form), best[f],
               best[0] / best[f]);
  }
  fmt::print("fastest here: {}; output {}\n",
             vantrel::dsp::oversampler_form_name(vantrel::dsp::fastest_oversampler_form()),
             same ? "bit-identical" : "DIFFERS");
  return same ? 0 : 1;
}
