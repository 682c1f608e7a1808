#include "dsp/convolver.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vantrel::dsp {
namespace {

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

// The reference: the convolution in doubles, straight from its definition.
std::vector<double> direct(const std::vector<float>& x, const std::vector<float>& h) {
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t n = 0; n < x.size(); ++n)
    for (std::size_t k = 0; k < h.size() && k <= n; ++k) y[n] += static_cast<double>(x[n - k]) * h[k];
  return y;
}

// Float rounding of an FFT convolution grows with the impulse's size; a
// misplaced or missing partition is as large as the taps themselves.
double tolerance(const std::vector<float>& h) {
  double energy = 0.0;
  for (const float v : h) energy += static_cast<double>(v) * v;
  return 2e-5 * std::sqrt(energy) * std::sqrt(static_cast<double>(h.size())) + 1e-7;
}

// Lengths either side of each place where the layout changes: one partition,
// the head's end at 2048, one tail partition, a second tail partition.
const std::size_t kLengths[] = {1, 127, 128, 129, 2047, 2048, 2049, 2050, 4096, 4097, 4225, 9000};

TEST(Convolver, MatchesDirectConvolutionAcrossPartitionBoundaries) {
  for (const std::size_t length : kLengths) {
    SCOPED_TRACE(length);
    const std::vector<std::vector<float>> impulse{noise(length, 7)};
    Convolver convolver(impulse, false, 48000.0, ConvolverInputs::mono);
    const std::size_t blocks = (length + 3 * 2048) / kConvolverBlock + 2;
    const auto x = noise(blocks * kConvolverBlock, 11);
    const auto reference = direct(x, impulse[0]);
    const double tol = tolerance(impulse[0]);
    double worst = 0.0;
    ConvolverBlock in, out;
    in.count = 1;
    for (std::size_t b = 0; b < blocks; ++b) {
      std::copy_n(x.begin() + b * kConvolverBlock, kConvolverBlock, in.channels[0].begin());
      convolver.process(in, out);
      ASSERT_EQ(out.count, 1u);
      for (std::size_t i = 0; i < kConvolverBlock; ++i)
        worst = std::max(worst, std::fabs(out.channels[0][i] - reference[b * kConvolverBlock + i]));
    }
    EXPECT_LE(worst, tol);
  }
}

std::vector<VectorForm> forms_of_this_processor() {
  std::vector<VectorForm> forms{VectorForm::portable};
  if (widest_vector_form() >= VectorForm::avx2) forms.push_back(VectorForm::avx2);
  if (widest_vector_form() >= VectorForm::avx512) forms.push_back(VectorForm::avx512);
  return forms;
}

TEST(Convolver, EveryVectorFormGivesThePortableFormsBits) {
  // A two-channel impulse, so both the head's short spectra and the tail's
  // long ones are summed in every form, over loud and then faint input.
  for (const std::size_t length : kLengths) {
    SCOPED_TRACE(length);
    const std::vector<std::vector<float>> impulse{noise(length, 21), noise(length, 22)};
    const std::size_t blocks = (length + 3 * 2048) / kConvolverBlock + 2;
    auto x = noise(blocks * kConvolverBlock, 23);
    for (std::size_t i = x.size() / 2; i < x.size(); ++i) x[i] *= 1e-30f;
    std::vector<std::vector<float>> outputs;
    for (const VectorForm form : forms_of_this_processor()) {
      Convolver convolver(impulse, true, 48000.0);
      convolver.use_vector_form(form);
      ConvolverBlock in, out;
      std::vector<float> y;
      for (std::size_t b = 0; b < blocks; ++b) {
        std::copy_n(x.begin() + b * kConvolverBlock, kConvolverBlock, in.channels[0].begin());
        convolver.process(in, out);
        for (const auto& channel : out.channels) y.insert(y.end(), channel.begin(), channel.end());
      }
      outputs.push_back(std::move(y));
    }
    for (std::size_t f = 1; f < outputs.size(); ++f)
      for (std::size_t i = 0; i < outputs[0].size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(outputs[f][i]), std::bit_cast<std::uint32_t>(outputs[0][i]))
            << "form " << f << " at " << i;
  }
}

TEST(CabinetConvolver, MatchesDirectConvolutionWhateverTheCallSizes) {
  const std::size_t lengths[] = {1, 128, 129, 255, 2176, 2177, 3000, 12000};
  for (const std::size_t length : lengths) {
    SCOPED_TRACE(length);
    const auto taps = noise(length, 3);
    const auto x = noise(length + 6000, 5);
    const auto reference = direct(x, taps);

    // One run in a single call, one in random call sizes (0 included), one
    // sample by sample in the plain form: the three must agree to the bit,
    // and all with the reference.
    auto whole = new_cabinet_convolver(taps, 48000.0);
    EXPECT_EQ(whole.has_tail(), length > 128);
    std::vector<float> a = x;
    process_cabinet(whole, a);

    auto split = new_cabinet_convolver(taps, 48000.0);
    std::vector<float> b = x;
    std::mt19937 gen(length);
    std::uniform_int_distribution<std::size_t> size(0, 700);
    for (std::size_t at = 0; at < b.size();) {
      const std::size_t n = std::min(size(gen), b.size() - at);
      process_cabinet(split, std::span<float>(b).subspan(at, n));
      at += n;
    }
    auto plain = new_cabinet_convolver(taps, 48000.0);
    plain.use_plain_form(true);
    std::vector<float> c = x;
    process_cabinet(plain, c);
    const double tol = tolerance(taps);
    for (std::size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(a[i], b[i]) << i;
      ASSERT_EQ(a[i], c[i]) << i;
      ASSERT_NEAR(a[i], reference[i], tol) << i;
    }
  }
}

// Silence, loud noise, noise so quiet that its products fall among the
// denormals, silence again while the tail rings out, and sound once more.
std::vector<float> trying_signal(std::size_t n, unsigned seed) {
  std::vector<float> x(n, 0.0f);
  const auto loud = noise(n, seed);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t part = 5 * i / n;
    if (part == 1 || part == 4) x[i] = 4.0f * loud[i];
    if (part == 2) x[i] = 1e-36f * loud[i];
  }
  return x;
}

TEST(CabinetConvolver, EveryVectorFormGivesThePlainFormsBits) {
  // Every call size from 1 to 300 once, so that the groups of sixteen, eight
  // and four meet every offset in the ring and every remainder; the plain form
  // runs sample by sample through `next`.
  constexpr std::size_t kCalls = 300;
  const std::size_t n = kCalls * (kCalls + 1) / 2;
  const std::size_t lengths[] = {1, 77, 128, 129, 1443, 3001};
  const auto forms = forms_of_this_processor();
  for (const std::size_t length : lengths) {
    const auto taps = noise(length, static_cast<unsigned>(length));
    const auto x = trying_signal(n, static_cast<unsigned>(length) + 1);
    auto plain = new_cabinet_convolver(taps, 48000.0);
    plain.use_plain_form(true);
    std::vector<float> expected = x;
    process_cabinet(plain, expected);
    for (const VectorForm form : forms) {
      SCOPED_TRACE(testing::Message() << length << " taps, form " << static_cast<int>(form));
      auto fast = new_cabinet_convolver(taps, 48000.0);
      fast.use_vector_form(form);
      ASSERT_EQ(fast.vector_form(), form);
      std::vector<float> y = x;
      for (std::size_t size = 1, at = 0; size <= kCalls; at += size, ++size)
        process_cabinet(fast, std::span<float>(y).subspan(at, size));
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(y[i]), std::bit_cast<std::uint32_t>(expected[i])) << i;
    }
  }
}

TEST(CabinetConvolver, SilenceGivesExactZerosInEveryForm) {
  const auto taps = noise(2500, 17);
  for (const VectorForm form : {VectorForm::portable, VectorForm::avx2, VectorForm::avx512}) {
    auto convolver = new_cabinet_convolver(taps, 48000.0);
    convolver.use_vector_form(form);
    std::vector<float> silence(4000, 0.0f);
    process_cabinet(convolver, silence);
    for (std::size_t i = 0; i < silence.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(silence[i]), 0u) << i << " form " << static_cast<int>(form);
  }
}

TEST(CabinetConvolver, FallsExactlySilentOnceTheImpulseHasPassed) {
  // Nothing recirculates: once the last input block has left every stage's
  // window and spectra (rounding noise of the transforms lasts that long,
  // a little past the last tap), the output is exactly zero for good.
  const auto taps = noise(5000, 41);
  auto convolver = new_cabinet_convolver(taps, 48000.0);
  auto x = noise(3000, 42);
  process_cabinet(convolver, x);
  std::vector<float> silence(taps.size() + 6 * 2048, 0.0f);
  process_cabinet(convolver, silence);
  for (std::size_t i = taps.size() + 4 * 2048; i < silence.size(); ++i) ASSERT_EQ(silence[i], 0.0f) << i;
}

TEST(CabinetConvolver, TapAt128IsAPureDelayWithoutLatency) {
  std::vector<float> taps(129, 0.0f);
  taps[128] = 1.0f;
  auto convolver = new_cabinet_convolver(taps, 48000.0);
  std::vector<float> x(1000, 0.0f);
  x[0] = 1.0f;
  x[300] = -0.5f;
  process_cabinet(convolver, x);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const float expected = i == 128 ? 1.0f : i == 428 ? -0.5f : 0.0f;
    EXPECT_NEAR(x[i], expected, 1e-6f) << i;
  }
}

TEST(Convolver, NormalisesLikeAWebAudioConvolverNode) {
  // The node's level to the bit: every step in 32-bit floats, in its order.
  const float calibration = std::pow(10.0f, -2.9f);
  const float floor = 7999.99951171875f * calibration;
  struct Case {
    std::vector<std::vector<float>> impulse;
    double rate;
    float scale;
  };
  const std::vector<float> zeros(300, 0.0f);
  const std::vector<float> steady(400, 0.5f);  // rms 0.5
  // The power is summed in 32-bit floats: after a loud first sample the
  // faint rest adds nothing to it (in 64 bits it would add 2^-8).
  std::vector<float> loud_then_faint(1 + (1u << 20), 1.0f / 16384.0f);
  loud_then_faint[0] = 1.0f;
  const Case cases[] = {
      {{zeros}, 48000.0, floor * (44100.0f / 48000.0f)},
      {{zeros}, 44100.0, floor},
      {{zeros, zeros, zeros, zeros}, 48000.0, floor * (44100.0f / 48000.0f) * 0.5f},
      {{steady}, 44100.0, 2.0f * calibration},
      {{steady, steady, steady, steady}, 44100.0, calibration},
      {{loud_then_faint}, 44100.0, 1.0f / std::sqrt(1.0f / 1048577.0f) * calibration},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    EXPECT_EQ(normalization_scale(c.impulse, c.rate), c.scale);
  }
  EXPECT_EQ(Convolver(std::vector<std::vector<float>>{zeros}, true, 48000.0).scale(),
            floor * (44100.0f / 48000.0f));
  EXPECT_EQ(Convolver(std::vector<std::vector<float>>{steady}, false, 48000.0).scale(), 1.0f);
}

TEST(Convolver, RoutesInputChannelsThroughImpulseChannels) {
  const auto h0 = noise(3000, 21);
  const auto h1 = noise(200, 22);
  const auto x0 = noise(8 * kConvolverBlock, 23);
  const auto x1 = noise(8 * kConvolverBlock, 24);
  const std::vector<float> silence(x0.size(), 0.0f);
  struct Case {
    std::size_t inputs;
    std::vector<std::vector<float>> impulse;
    ConvolverInputs layout;
    std::size_t outputs;
    const std::vector<float>* second_input;  // what channel 1 hears
    const std::vector<float>* second_impulse;
  };
  const Case cases[] = {
      {1, {h0}, ConvolverInputs::mono_or_stereo, 1, nullptr, nullptr},
      {1, {h0, h1}, ConvolverInputs::mono_or_stereo, 2, &x0, &h1},
      {2, {h0}, ConvolverInputs::mono_or_stereo, 2, &x1, &h0},
      {2, {h0, h1}, ConvolverInputs::mono_or_stereo, 2, &x1, &h1},
      {2, {h0}, ConvolverInputs::mono, 1, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    Convolver convolver(c.impulse, false, 48000.0, c.layout);
    const auto ref0 = direct(x0, h0);
    const auto ref1 = c.second_input ? direct(*c.second_input, *c.second_impulse) : std::vector<double>{};
    ConvolverBlock in, out;
    in.count = c.inputs;
    for (std::size_t b = 0; b < x0.size() / kConvolverBlock; ++b) {
      std::copy_n(x0.begin() + b * kConvolverBlock, kConvolverBlock, in.channels[0].begin());
      std::copy_n(x1.begin() + b * kConvolverBlock, kConvolverBlock, in.channels[1].begin());
      convolver.process(in, out);
      ASSERT_EQ(out.count, c.outputs);
      for (std::size_t i = 0; i < kConvolverBlock; ++i) {
        ASSERT_NEAR(out.channels[0][i], ref0[b * kConvolverBlock + i], 1e-3);
        if (c.outputs == 2) {
          ASSERT_NEAR(out.channels[1][i], ref1[b * kConvolverBlock + i], 1e-3);
        }
      }
    }
  }
}

TEST(Convolver, StereoInputThroughAMonoImpulseKeepsTheChannelsApart) {
  const auto h = noise(2500, 31);
  Convolver convolver(std::vector<std::vector<float>>{h}, false, 48000.0);
  ConvolverBlock in, out;
  in.count = 2;
  const auto x = noise(kConvolverBlock, 32);
  for (int b = 0; b < 40; ++b) {
    std::copy(x.begin(), x.end(), in.channels[0].begin());
    in.channels[1].fill(0.0f);
    convolver.process(in, out);
    ASSERT_EQ(out.count, 2u);
    for (const float v : out.channels[1]) ASSERT_EQ(v, 0.0f);
  }
}

}  // namespace
}  // namespace vantrel::dsp
