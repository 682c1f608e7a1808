// VANTREL_BENCH_OWN_MAIN
// The partitioned convolver against a direct time-domain convolution of the
// same impulses (the built-in cabinet, and the longest reverb the parameter
// ranges allow: a 6 s spring) at 32, 128 and 1024 frames a call. For each:
// the mean cost as a percentage of real time on one core, and the worst
// single call as a percentage of its period. Calls are timed on the thread's
// own CPU clock, so a preemption by another process on a busy machine does
// not count as the call's cost.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "dsp/convolver.hpp"
#include "tone/cabinet_impulse.hpp"
#include "tone/reverb_impulse.hpp"

namespace {

constexpr double kRate = 48000.0;

// The reference: every output sample a dot product with all taps over a
// history in which every input is stored twice, so the last N inputs always
// lie contiguous.
class DirectConvolver {
 public:
  explicit DirectConvolver(const std::vector<float>& taps) : taps_(taps), history_(2 * taps.size(), 0.0f) {}

  void process(std::span<float> samples) {
    const std::size_t n = taps_.size();
    for (float& s : samples) {
      position_ = position_ == 0 ? n - 1 : position_ - 1;
      history_[position_] = s;
      history_[position_ + n] = s;
      const float* h = history_.data() + position_;
      float partial[8] = {};
      std::size_t k = 0;
      for (; k + 8 <= n; k += 8)
        for (std::size_t j = 0; j < 8; ++j) partial[j] += h[k + j] * taps_[k + j];
      float y = 0.0f;
      for (; k < n; ++k) y += h[k] * taps_[k];
      for (const float p : partial) y += p;
      s = y;
    }
  }

 private:
  std::vector<float> taps_;
  std::vector<float> history_;
  std::size_t position_ = 0;
};

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Figures {
  double mean_percent;
  double worst_percent;
};

template <typename Process>
Figures measure(Process&& process, std::size_t frames, double seconds) {
  std::vector<float> buffer(frames);
  unsigned state = 12345;
  auto fill = [&] {
    for (float& v : buffer) {
      state = state * 1664525u + 1013904223u;
      v = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
  };
  const auto calls = static_cast<std::size_t>(std::ceil(seconds * kRate / static_cast<double>(frames)));
  const double period = static_cast<double>(frames) / kRate;
  double total = 0.0, worst = 0.0;
  for (std::size_t c = 0; c < calls; ++c) {
    fill();
    const double start = thread_seconds();
    process(std::span<float>(buffer));
    const double took = thread_seconds() - start;
    total += took;
    worst = std::max(worst, took);
  }
  return {100.0 * total / (static_cast<double>(calls) * period), 100.0 * worst / period};
}

void row(const std::string& name, const std::vector<float>& taps, double partitioned_seconds,
         double direct_seconds) {
  for (const std::size_t frames : {32u, 128u, 1024u}) {
    auto partitioned = vantrel::dsp::new_cabinet_convolver(taps, kRate);
    measure([&](std::span<float> b) { vantrel::dsp::process_cabinet(partitioned, b); }, frames,
            1.0);  // warm-up
    const Figures p = measure([&](std::span<float> b) { vantrel::dsp::process_cabinet(partitioned, b); },
                              frames, partitioned_seconds);
    DirectConvolver direct(taps);
    const Figures d = measure([&](std::span<float> b) { direct.process(b); }, frames, direct_seconds);
    std::printf("%-14s %7zu %6zu  %9.3f %9.2f  %10.2f %9.2f  %8.1fx\n", name.c_str(), taps.size(), frames,
                p.mean_percent, p.worst_percent, d.mean_percent, d.worst_percent,
                d.mean_percent / p.mean_percent);
  }
}

// An impulse at 128 frames in each form of its direct and spectral sums, the
// plain form (sample by sample, portable sums) first: what the wider
// instructions save.
void forms(const char* name, const std::vector<float>& taps) {
  using vantrel::dsp::VectorForm;
  struct Form {
    const char* name;
    bool plain;
    VectorForm direct;
  };
  const Form all[] = {{"plain", true, VectorForm::portable},
                      {"portable", false, VectorForm::portable},
                      {"avx2", false, VectorForm::avx2},
                      {"avx512", false, VectorForm::avx512}};
  std::printf("\n%s at 128 frames by form of the direct and spectral sums (mean %%, worst %%)\n", name);
  for (const Form& form : all) {
    auto convolver = vantrel::dsp::new_cabinet_convolver(taps, kRate);
    convolver.use_plain_form(form.plain);
    convolver.use_vector_form(form.direct);
    if (!form.plain && convolver.vector_form() != form.direct) continue;  // not on this processor
    const auto run = [&](std::span<float> b) { vantrel::dsp::process_cabinet(convolver, b); };
    measure(run, 128, 1.0);  // warm-up
    const Figures f = measure(run, 128, 20.0);
    std::printf("%-10s %9.3f %9.2f\n", form.name, f.mean_percent, f.worst_percent);
  }
}

}  // namespace

int main() {
  const auto& cabinet = vantrel::tone::load_cabinet_taps();
  const auto spring = vantrel::tone::reverb_impulse(vantrel::tone::reverb_kinds::spring, 6.0f, kRate);
  std::printf("cost in %% of real time on one core (mean), and the worst call in %% of its period\n");
  std::printf("%-14s %7s %6s  %9s %9s  %10s %9s  %9s\n", "impulse", "taps", "frames", "part.mean",
              "part.worst", "direct.mean", "dir.worst", "ratio");
  row("cabinet", cabinet, 20.0, 5.0);
  row("spring 6 s", *spring, 20.0, 0.25);
  forms("cabinet", cabinet);
  forms("spring 6 s", *spring);
  return 0;
}
