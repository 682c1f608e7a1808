/*
 * Checks tanh32 and the drive and amp blocks, both by the sound they give and by the state they
 * hold. Most tests build a block, sometimes move a setting live, run samples through process_block
 * in place, and then measure the output or read the state kept for the block's kind. The expected
 * values are worked out separately, from std::tanh, a filter designed in the test or a control
 * signal, so a change to a model's numbers has to be made here as well.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "signal_helpers.hpp"
#include "tone/amp_block.hpp"
#include "tone/block_state.hpp"
#include "tone/drive_block.hpp"
#include "tone/tanh32.hpp"

namespace vantrel::tone {
namespace {

using testing::test_rate;

double db(double gain) { return 20.0 * std::log10(gain); }

TEST(Tanh32, IsWithinOneStepOfTheTrueTanhEverywhere) {
  // Every 997th float from 0 to 12, and both signs: both ways of working it out,
  // and far past where tanh rounds to 1.
  for (std::uint32_t bits = 0; bits <= 0x41400000u; bits += 997) {
    const float x = std::bit_cast<float>(bits);
    for (float v : {x, -x}) {
      // The reference is worked out in double and rounded once, so it is the float nearest to the
      // true value in all but the rarest cases.
      const float want = static_cast<float>(std::tanh(static_cast<double>(v)));
      const float got = tanh32(v);
      // The step is taken upwards, so it is not symmetric: at 1 it is 2^-23, but at -1 it leads
      // towards zero and is only 2^-24. The negative side is held to the tighter bound there.
      const float step = std::fabs(std::nextafter(want, 2.0f) - want);
      ASSERT_LE(std::fabs(got - want), step) << v;
    }
  }
  EXPECT_EQ(tanh32(std::numeric_limits<float>::infinity()), 1.0f);
  EXPECT_EQ(tanh32(-std::numeric_limits<float>::infinity()), -1.0f);
  EXPECT_TRUE(std::isnan(tanh32(std::nanf(""))));
}

TEST(Drive, PreGainAndToneFollowTheirSettingsWithinTheirRanges) {
  struct Case {
    float setting, pre_gain, tone_hz;
  };
  // The middle row shows that both settings are exponential: 12 x 10^0.5 is 37.947 and 1200 x
  // 5^0.5 is 2683.28. The last two rows lie outside 0 to 1 and must give the values at the ends.
  const Case cases[] = {
      {0.0f, 12.0f, 1200.0f},  {1.0f, 120.0f, 6000.0f}, {0.5f, 37.947332f, 2683.2816f},
      {-1.0f, 12.0f, 1200.0f}, {7.0f, 120.0f, 6000.0f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(drive_pre_gain(c.setting), c.pre_gain, 1e-3) << c.setting;
    EXPECT_NEAR(drive_tone_hz(c.setting), c.tone_hz, 1e-2) << c.setting;
  }
}

TEST(Drive, SilenceGivesSilence) {
  for (BlockKind kind : {kinds::drive, kinds::amp}) {
    // The amp is tried with each of its six models; the drive gets a single pass with choice 0.
    for (std::size_t model = 0; model < (kind == kinds::amp ? 6u : 1u); ++model) {
      std::vector<float> values;
      // Every parameter stands at its maximum, so the smallest offset left by a curve or a filter
      // would be raised as far as the settings allow.
      for (const ParamDef& p : BLOCK_KINDS[kind].params) values.push_back(p.max);
      ToneBlock block{build_block(kind, values, std::vector<std::size_t>{model}, test_rate)};
      std::vector<float> silence(4096, 0.0f);
      process_block(block, silence);
      for (float s : silence) ASSERT_EQ(s, 0.0f) << "kind " << int(kind) << " model " << model;
    }
  }
}

// The shaped part of a 10 kHz tone: its third harmonic (30 kHz) must leave
// through the down path instead of folding back to 18 kHz.
TEST(Drive, HarmonicsAboveTheBandDoNotFoldBack) {
  // A moderate drive, where the third harmonic is the strongest product.
  const std::vector<float> values{0.0f, 1.0f, 0.0f, 100.0f};
  // These settings mean a pre-gain of 12, a tone corner of 6000 Hz, a level of 0 dB and a
  // high-pass at 100 Hz, the same numbers the control below uses.
  ToneBlock block{build_block(kinds::drive, values, {}, test_rate)};
  auto samples = testing::sine(48000 + 4800, 10000.0, 0.05f);
  const auto input = samples;
  process_block(block, samples);

  // The same curve at the chain's own rate, as a control that shows the fold-back.
  BlockFilter tight = make_block_filter(FilterShape::high_pass, test_rate, 100.0f, 0.5f);
  BlockFilter tone = make_block_filter(FilterShape::low_pass, test_rate, 6000.0f, 0.70710677f);
  std::vector<float> control(input.size());
  for (std::size_t n = 0; n < input.size(); ++n) {
    // The dry input is added to the shaped part before the tone filter. The 0.05 tone reaches the
    // tanh at about 2 x 12 x 0.05 = 1.2, enough to bend it without squaring it off.
    control[n] = tone.process(input[n] + 0.5f * std::tanh(2.0f * 12.0f * tight.process(input[n])));
  }
  const double folded = testing::amplitude_at(samples, 18000.0, 48000);
  const double control_folded = testing::amplitude_at(control, 18000.0, 48000);
  const double fundamental = testing::amplitude_at(samples, 10000.0, 48000);
  // The control has to show a clear fold-back first, or the next check would prove nothing. Both
  // levels are taken against the block's own fundamental, so that check simply asks for 60 dB less
  // at 18 kHz.
  EXPECT_GT(db(control_folded / fundamental), -50.0);
  EXPECT_LT(db(folded / fundamental), db(control_folded / fundamental) - 60.0);
}

TEST(Amp, EveryStageGivesZeroForZeroAndStaysWithinOne) {
  for (std::size_t model = 0; model < AMP_MODEL_TABLE.size(); ++model) {
    const AmpState amp = build_amp(std::vector<float>{0, 0, 0, 0, 0}, model, test_rate);
    ASSERT_EQ(amp.stages.size(), AMP_MODEL_TABLE[model].stages().size());
    for (std::size_t i = 0; i < amp.stages.size(); ++i) {
      const AmpStage& stage = amp.stages[i];
      // The first stage has no filters in front of it; each later one must have them.
      EXPECT_EQ(stage.filters.has_value(), i > 0);
      EXPECT_EQ(stage.shape(0.0f), 0.0f) << "model " << model << " stage " << i;
      // Both signs are tried because a biased curve is not symmetric, and 1e6 pushes it flat
      // against its limits.
      for (float t : {-1e6f, -3.0f, 3.0f, 1e6f}) EXPECT_LE(std::fabs(stage.shape(t)), 1.0f);
    }
  }
}

TEST(Amp, ToneKnobsAddToTheModelsBaseGains) {
  struct Case {
    std::size_t model;
    std::size_t position;
    float knob;
    FilterShape shape;
    float hz, q, expected_db;
  };
  // Positions 1, 2 and 3 are bass, mid and treble. A row with the knob at 0 gives the model's base
  // gain, and the knob adds to it in dB: the first model's treble goes from -16 to -4 with the
  // knob at 12. The sums are left in float arithmetic because 10.4f - 12.0f is not the same float
  // as -1.6f, and the coefficients would show it.
  const Case cases[] = {
      {0, 1, 0.0f, FilterShape::low_shelf, 370, 0.70710677f, 12.0f},
      {0, 2, 0.0f, FilterShape::peaking, 660, 1.6f, -8.0f},
      {0, 3, 0.0f, FilterShape::peaking, 2100, 0.35f, -16.0f},
      {0, 3, 12.0f, FilterShape::peaking, 2100, 0.35f, -4.0f},
      {2, 1, -12.0f, FilterShape::low_shelf, 400, 0.70710677f, 10.4f - 12.0f},
      {5, 2, 5.0f, FilterShape::peaking, 1000, 1.2f, -15.6f + 5.0f},
  };
  for (const auto& c : cases) {
    ToneBlock block{build_block(kinds::amp, std::vector<float>{0, 0, 0, 0, 0},
                                std::vector<std::size_t>{c.model}, test_rate)};
    // The block is built with all knobs at 0 and the knob is moved afterwards, so this covers the
    // live redesign of the filter.
    set_block_param(block, c.position, c.knob);
    const AmpState& amp = *std::get<kinds::amp>(block.state.state);
    const BlockFilter& got = c.position == 1 ? amp.bass : c.position == 2 ? amp.mid : amp.treble;
    const BlockFilter want = make_block_filter(c.shape, test_rate, c.hz, c.q, c.expected_db);
    EXPECT_DOUBLE_EQ(got.b0, want.b0) << "model " << c.model << " position " << c.position;
    EXPECT_DOUBLE_EQ(got.b1, want.b1);
    EXPECT_DOUBLE_EQ(got.a1, want.a1);
    EXPECT_DOUBLE_EQ(got.a2, want.a2);
  }
}

// The level of the first few harmonics of a 50 Hz tone against the tone itself.
double harmonics_db(std::size_t model) {
  ToneBlock block{build_block(kinds::amp, std::vector<float>{36, 0, 0, 0, 0}, std::vector<std::size_t>{model},
                              test_rate)};
  auto samples = testing::sine(96000, 50.0, 0.3f);
  process_block(block, samples);
  double harmonics = 0.0;
  // Repeated hypot gives the root of the summed squares, so the harmonics add up by power.
  for (int k = 2; k <= 5; ++k)
    harmonics = std::hypot(harmonics, testing::amplitude_at(samples, 50.0 * k, 48000));
  return db(harmonics / testing::amplitude_at(samples, 50.0, 48000));
}

TEST(Amp, TheBassModelsLowsBypassTheCurves) {
  // The crunch model distorts a loud 50 Hz tone heavily; the bass model's
  // stages see it only through two high-passes at 200 Hz.
  EXPECT_GT(harmonics_db(1), -25.0);
  EXPECT_LT(harmonics_db(5), -60.0);
}

// A live gain or level moves with a 20 ms one-pole glide: about 63 % of the
// way after one time constant (960 samples), exactly there in the end.
TEST(DriveAndAmp, LiveGainsAndLevelsGlideWithATwentyMillisecondTimeConstant) {
  struct Case {
    BlockKind kind;
    std::size_t position;
    float value;
    float from, to;  // the glided factor before and after the change
  };
  // The drive's default setting of 0.3 gives 12 x 10^0.3, about 23.9. The amp's level factor has
  // the model's 19.3 multiplied in, so -6 dB takes it from 19.3 to about 9.67.
  const Case cases[] = {
      {kinds::drive, 0, 1.0f, 12.0f * std::pow(10.0f, 0.3f), 120.0f},
      {kinds::drive, 2, -12.0f, 1.0f, std::pow(10.0f, -12.0f / 20.0f)},
      {kinds::amp, 0, 12.0f, 1.0f, std::pow(10.0f, 12.0f / 20.0f)},
      {kinds::amp, 4, -6.0f, 19.3f, std::pow(10.0f, -6.0f / 20.0f) * 19.3f},
  };
  for (const auto& c : cases) {
    std::vector<float> values;
    for (const ParamDef& p : BLOCK_KINDS[c.kind].params) values.push_back(p.default_value);
    ToneBlock block{build_block(c.kind, values, std::vector<std::size_t>{0}, test_rate)};
    const auto glided = [&] {
      if (c.kind == kinds::drive) {
        const DriveState& d = *std::get<kinds::drive>(block.state.state);
        return c.position == 0 ? d.drive_gain : d.level_gain;
      }
      const AmpState& a = *std::get<kinds::amp>(block.state.state);
      return c.position == 0 ? a.input_gain : a.level_gain;
    };
    // A freshly built block starts at its target, with no glide from zero.
    ASSERT_FLOAT_EQ(glided(), c.from) << "kind " << int(c.kind) << " position " << c.position;
    set_block_param(block, c.position, c.value);
    std::vector<float> silence(960, 0.0f);
    process_block(block, silence);
    // The distance covered is divided by the whole distance, so rising and falling glides meet the
    // same 0.632.
    EXPECT_NEAR((glided() - c.from) / (c.to - c.from), 1.0 - std::exp(-1.0), 0.005)
        << "kind " << int(c.kind) << " position " << c.position;
    silence.assign(48000, 0.0f);
    process_block(block, silence);
    // A one-pole glide only creeps towards its target, so exact equality asks it to land there. By
    // now 51 time constants have passed.
    EXPECT_EQ(glided(), c.to) << "kind " << int(c.kind) << " position " << c.position;
  }
}

TEST(Amp, ModelPositionsPastTheEndCountAsTheLast) {
  // Position 99 must give the sixth model, the one at index 5.
  const AmpState amp = build_amp(std::vector<float>{0, 0, 0, 0, 0}, 99, test_rate);
  EXPECT_TRUE(amp.low_band.has_value());
  EXPECT_EQ(amp.model.scale, AMP_MODEL_TABLE[5].scale);
}

}  // namespace
}  // namespace vantrel::tone
