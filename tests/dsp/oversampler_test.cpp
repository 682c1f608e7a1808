#include "dsp/oversampler.hpp"

#include <gtest/gtest.h>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

#include "support/noise_signal.hpp"

namespace vantrel::dsp {
namespace {

using vantrel::testing::noise;

// The level of one frequency in a signal, through a Hann window (so that
// leakage from a strong tone elsewhere stays far below what is measured).
double level(const std::vector<double>& x, double hz, double rate) {
  std::complex<double> sum = 0.0;
  double weight = 0.0;
  const double n = static_cast<double>(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / n);
    sum += w * x[i] * std::polar(1.0, -2 * std::numbers::pi * hz * static_cast<double>(i) / rate);
    weight += w;
  }
  return 2.0 * std::abs(sum) / weight;
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

TEST(Oversampler, DesignsTheTwoCoefficientSets) {
  const std::vector<double> steep{0.0406335, 0.1505051, 0.3007571, 0.4607745,
                                  0.6095243, 0.7385038, 0.8492238, 0.9497428};
  const std::vector<double> wide{0.0430015, 0.1634986, 0.3424510, 0.5649620, 0.8356783};
  const auto s = halfband_coefs(kSteepDesign.k, kSteepDesign.q, kSteepDesign.count);
  const auto w = halfband_coefs(kWideDesign.k, kWideDesign.q, kWideDesign.count);
  ASSERT_EQ(s.size(), steep.size());
  ASSERT_EQ(w.size(), wide.size());
  for (std::size_t i = 0; i < steep.size(); ++i) EXPECT_NEAR(s[i], steep[i], 1e-6);
  for (std::size_t i = 0; i < wide.size(); ++i) EXPECT_NEAR(w[i], wide[i], 1e-6);
}

TEST(Oversampler, PassesAConstantBothWays) {
  Oversampler os = new_oversampler();
  std::array<float, 4> up{};
  float down = 0.0f;
  for (int i = 0; i < 4000; ++i) {
    up = upsample(os, 1.0f);
    down = downsample(os, 0.25f, 0.25f, 0.25f, 0.25f);
  }
  for (const float v : up) EXPECT_NEAR(v, 1.0f, 1e-6f);
  EXPECT_NEAR(down, 0.25f, 1e-6f);
}

TEST(Oversampler, RoundTripIsFlatAcrossTheAudioBand) {
  for (const double hz : {100.0, 1000.0, 5000.0, 10000.0, 15000.0, 19000.0}) {
    SCOPED_TRACE(hz);
    Oversampler os = new_oversampler();
    std::vector<double> out;
    const int n = 48000;
    for (int i = 0; i < n; ++i) {
      const auto s = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / 48000.0));
      const auto t = upsample(os, s);
      const float y = downsample(os, t[0], t[1], t[2], t[3]);
      if (i >= 4000) out.push_back(y);
    }
    EXPECT_NEAR(db(level(out, hz, 48000.0) / 0.5), 0.0, 0.05);
  }
}

TEST(Oversampler, RemovesImagesAndHarmonicsThatWouldFoldBack) {
  // A 10 kHz tone raised to 192 kHz: its first image, at 38 kHz, is gone. A
  // plain sample-and-hold (the control) leaves it at a few dB.
  Oversampler up_only = new_oversampler();
  std::vector<double> raised, held;
  for (int i = 0; i < 48000; ++i) {
    const auto s = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 10000.0 * i / 48000.0));
    const auto t = upsample(up_only, s);
    for (int j = 0; j < 4; ++j) {
      if (i < 2000) continue;
      raised.push_back(t[j]);
      held.push_back(s);
    }
  }
  EXPECT_LT(db(level(raised, 38000.0, 192000.0) / level(raised, 10000.0, 192000.0)), -70.0);
  EXPECT_GT(db(level(held, 38000.0, 192000.0) / level(held, 10000.0, 192000.0)), -20.0);

  // A cubic curve on the same tone makes a 30 kHz harmonic. Run at four
  // times the rate it is removed; run at the base rate (the control) it
  // folds back to 18 kHz.
  Oversampler os = new_oversampler();
  std::vector<double> oversampled, plain;
  for (int i = 0; i < 48000; ++i) {
    const auto s = static_cast<float>(0.8 * std::sin(2 * std::numbers::pi * 10000.0 * i / 48000.0));
    auto t = upsample(os, s);
    for (float& v : t) v = v * v * v;
    const float y = downsample(os, t[0], t[1], t[2], t[3]);
    if (i < 2000) continue;
    oversampled.push_back(y);
    plain.push_back(s * s * s);
  }
  EXPECT_LT(db(level(oversampled, 18000.0, 48000.0) / level(oversampled, 10000.0, 48000.0)), -70.0);
  EXPECT_GT(db(level(plain, 18000.0, 48000.0) / level(plain, 10000.0, 48000.0)), -20.0);
}

TEST(Oversampler, FlushLeavesNoTinyStateAfterSilence) {
  Oversampler os = new_oversampler();
  for (int i = 0; i < 500; ++i) {
    const auto t = upsample(os, std::sin(0.1f * static_cast<float>(i)));
    downsample(os, t[0], t[1], t[2], t[3]);
  }
  auto states = [&os] {
    std::vector<float> all;
    for (HalfBand* stage : {&os.up1, &os.up2, &os.down2, &os.down1})
      for (AllpassBranch* branch : {&stage->a, &stage->b}) {
        all.insert(all.end(), branch->xs.begin(), branch->xs.end());
        all.insert(all.end(), branch->ys.begin(), branch->ys.end());
      }
    return all;
  };
  // Silence in buffers of 128, flushed after each as the blocks do: no state
  // is ever left denormal, and in the end every one is exactly zero.
  for (int buffer = 0; buffer < 400; ++buffer) {
    for (int i = 0; i < 128; ++i) {
      const auto t = upsample(os, 0.0f);
      downsample(os, t[0], t[1], t[2], t[3]);
    }
    flush_oversampler_denormals(os);
    for (const float v : states()) ASSERT_NE(std::fpclassify(v), FP_SUBNORMAL);
  }
  for (const float v : states()) EXPECT_EQ(v, 0.0f);
}

std::vector<std::uint32_t> bits_of(const float* samples, std::size_t n) {
  std::vector<std::uint32_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = std::bit_cast<std::uint32_t>(samples[i]);
  return out;
}

std::vector<std::uint32_t> state_bits(const Oversampler& os) {
  std::vector<std::uint32_t> all;
  for (const HalfBand* stage : {&os.up1, &os.up2, &os.down2, &os.down1})
    for (const AllpassBranch* branch : {&stage->a, &stage->b}) {
      const auto xs = bits_of(branch->xs.data(), branch->xs.size());
      const auto ys = bits_of(branch->ys.data(), branch->ys.size());
      all.insert(all.end(), xs.begin(), xs.end());
      all.insert(all.end(), ys.begin(), ys.end());
    }
  return all;
}

// Long enough for one run of every length from 1 to 300.
constexpr std::size_t kFormSignal = 300 * 301 / 2 + 500;

struct FormSignal {
  const char* name;
  std::vector<float> samples;
};

std::vector<FormSignal> form_signals() {
  std::vector<FormSignal> out;
  out.push_back({"loud", noise(kFormSignal, 40.0f, 1)});
  out.push_back({"quiet", noise(kFormSignal, 1e-4f, 2)});
  auto late = noise(kFormSignal, 0.9f, 3);
  std::fill(late.begin(), late.begin() + 7000, 0.0f);
  out.push_back({"silence then sound", late});
  // A note dying away into the denormal range and below, then a tiny
  // denormal noise.
  auto tail = noise(kFormSignal, 0.8f, 4);
  float decay = 1.0f;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    tail[i] = i < tail.size() / 2 ? tail[i] * decay : tail[i] * 1e-39f;
    decay *= 0.996f;
  }
  out.push_back({"denormal tail", tail});
  return out;
}

// Runs every signal through the block runs in `form`, in pieces of every
// length from 1 to 300 (the state carried from piece to piece), and through
// `upsample` and `downsample` sample by sample; the raised samples are bent
// by a curve between the two directions, as the distortion blocks do.
void expect_per_sample_bits(OversamplerForm form, Oversampler (*make)() = new_oversampler) {
  for (const FormSignal& signal : form_signals()) {
    SCOPED_TRACE(signal.name);
    Oversampler fast = make(), plain = make();
    std::vector<float> up_fast(4 * 300), up_plain(4 * 300), down_fast(300), down_plain(300);
    std::size_t at = 0;
    for (std::size_t length = 1; at < signal.samples.size(); length = length % 300 + 1) {
      const std::size_t n = std::min(length, signal.samples.size() - at);
      const float* in = signal.samples.data() + at;
      upsample_block(fast, in, up_fast.data(), n, form);
      for (std::size_t i = 0; i < n; ++i) {
        const auto t = upsample(plain, in[i]);
        std::copy(t.begin(), t.end(), up_plain.begin() + static_cast<std::ptrdiff_t>(4 * i));
      }
      ASSERT_EQ(bits_of(up_fast.data(), 4 * n), bits_of(up_plain.data(), 4 * n)) << "at " << at;
      for (float& t : up_fast) t = t / (1.0f + std::fabs(t));
      downsample_block(fast, up_fast.data(), down_fast.data(), n, form);
      for (std::size_t i = 0; i < n; ++i) {
        const float* q = up_fast.data() + 4 * i;
        down_plain[i] = downsample(plain, q[0], q[1], q[2], q[3]);
      }
      ASSERT_EQ(bits_of(down_fast.data(), n), bits_of(down_plain.data(), n)) << "at " << at;
      ASSERT_EQ(state_bits(fast), state_bits(plain)) << "at " << at;
      at += n;
    }
  }
}

TEST(Oversampler, EveryBlockFormGivesThePerSampleBits) {
  for (const OversamplerForm form : kOversamplerForms) {
    SCOPED_TRACE(oversampler_form_name(form));
    if (!runs_oversampler_form(form)) {
      std::printf("this processor does not run the %s form\n", oversampler_form_name(form));
      continue;
    }
    expect_per_sample_bits(form);
#if defined(__x86_64__)
    // Again with denormals flushed, as the render runs.
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040);
    expect_per_sample_bits(form);
    _mm_setcsr(saved);
#endif
  }
}

TEST(Oversampler, EveryBlockFormOfAnotherDesignGivesThePerSampleBits) {
  // Section counts the lanes are not laid out for: the block runs fall back
  // to the plain sections.
  auto make = [] {
    const auto six = halfband_coefs(kSteepDesign.k, kSteepDesign.q, 6);
    const auto three = halfband_coefs(kWideDesign.k, kWideDesign.q, 3);
    return Oversampler{new_halfband(six), new_halfband(three), new_halfband(three), new_halfband(six)};
  };
  for (const OversamplerForm form : kOversamplerForms) {
    SCOPED_TRACE(oversampler_form_name(form));
    expect_per_sample_bits(form, make);
  }
}

TEST(Oversampler, TheFastestFormIsOneThisProcessorRuns) {
  EXPECT_TRUE(runs_oversampler_form(fastest_oversampler_form()));
#if defined(__x86_64__)
  EXPECT_NE(fastest_oversampler_form(), OversamplerForm::plain);
#endif
}

}  // namespace
}  // namespace vantrel::dsp
