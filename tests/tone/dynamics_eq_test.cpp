#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "signal_helpers.hpp"
#include "tone/block_state.hpp"
#include "tone/compressor_block.hpp"
#include "tone/eq_block.hpp"
#include "tone/gate_block.hpp"

namespace vantrel::tone {
namespace {

using testing::test_rate;

TEST(Gate, StaysClosedInSilenceThenHoldsAfterAnImpulseAndCloses) {
  GateState gate = build_gate(std::vector<float>{-60.0f, 80.0f}, test_rate);
  std::vector<float> silence(4800, 0.0f);
  process_gate(gate, silence);
  EXPECT_FALSE(gate.open);
  EXPECT_EQ(gate.gain, 0.0f);
  for (float s : silence) EXPECT_EQ(s, 0.0f);

  float impulse = 1.0f;
  process_gate(gate, std::span(&impulse, 1));
  EXPECT_TRUE(gate.open);
  EXPECT_GT(impulse, 0.0f);

  // Silence: the envelope decays; count the samples spent below the close level.
  std::size_t below = 0;
  while (below <= gate.hold) {
    float s = 0.0f;
    process_gate(gate, std::span(&s, 1));
    if (gate.envelope < gate.close_level) ++below;
    ASSERT_LT(below, 100000u);
    if (below <= 1200) {
      EXPECT_TRUE(gate.open) << "closed early, at " << below << " samples below the close level";
    }
  }
  EXPECT_EQ(gate.hold, 1200u);
  EXPECT_EQ(below, 1201u);
  EXPECT_FALSE(gate.open);
  const float gain_when_closed = gate.gain;
  std::vector<float> more(480, 0.0f);
  process_gate(gate, more);
  EXPECT_LT(gate.gain, gain_when_closed);
}

TEST(Gate, BetweenTheTwoLevelsNothingChanges) {
  GateState gate = build_gate(std::vector<float>{-40.0f, 80.0f}, test_rate);
  // A steady level 3 dB below the threshold: above the close level, below the open one.
  const float between = std::pow(10.0f, -43.0f / 20.0f);
  std::vector<float> steady(4800, between);
  process_gate(gate, steady);
  EXPECT_FALSE(gate.open);  // never opened
  gate.open = true;         // as if it had opened earlier
  steady.assign(4800, between);
  process_gate(gate, steady);
  EXPECT_TRUE(gate.open);
  EXPECT_EQ(gate.held, 0u);
}

TEST(Compressor, SteadyLevelsMeetTheKneeCurve) {
  struct Case {
    float threshold, ratio, over_db, expected_change_db;
  };
  const Case cases[] = {
      {-24, 3, 3, -2.0f},        // inside the knee: (3 + 3)^2 x (1/3 - 1) / 12
      {-24, 3, 10, -20.0f / 3},  // above it: 10 x (1/3 - 1)
      {-24, 3, -4, 0.0f},        // below it
      {-24, 3, 0, -0.5f},        // at the threshold: 9 x (-2/3) / 12
      {-30, 20, 20, -19.0f},     //
      {-10, 1, 9, 0.0f},         // ratio 1 never changes the level
      {-60, 1, 55, 0.0f},        //
  };
  for (const auto& c : cases) {
    CompressorState compressor =
        build_compressor(std::vector<float>{c.threshold, c.ratio, 10, 150, 0}, test_rate);
    const float level = std::pow(10.0f, (c.threshold + c.over_db) / 20.0f);
    std::vector<float> steady(96000, level);
    process_compressor(compressor, steady);
    EXPECT_NEAR(20.0 * std::log10(steady.back() / level), c.expected_change_db, 0.01)
        << c.threshold << " dB, " << c.ratio << ":1, " << c.over_db << " dB over";
  }
}

TEST(Compressor, MakeUpGlidesOverAboutTwentyMilliseconds) {
  ToneBlock block{build_block(kinds::compressor, std::vector<float>{-24, 1, 10, 150, 0}, {}, test_rate)};
  set_block_param(block, 4, 12.0f);
  const float target = std::pow(10.0f, 12.0f / 20.0f);
  std::vector<float> ones(48000, 1.0f);
  process_block(block, ones);
  // After one time constant (960 samples) the gain is about 63 % of the way.
  const float at_time_constant = (ones[959] - 1.0f) / (target - 1.0f);
  EXPECT_NEAR(at_time_constant, 1.0 - std::exp(-1.0), 0.01);
  EXPECT_LT(ones[0], 1.01f);
  EXPECT_EQ(ones.back(), target);
}

TEST(Eq, DefaultEqIsTheIdentityAndALowCutAboveTwentyRuns) {
  const auto input = testing::noise(4096);
  const std::vector<float> defaults{20, 120, 0, 800, 0, 1, 5000, 0, 20000};
  ToneBlock identity{build_block(kinds::eq, defaults, {}, test_rate)};
  auto samples = input;
  process_block(identity, samples);
  EXPECT_EQ(samples, input);

  auto with_low_cut = defaults;
  with_low_cut[0] = 21.0f;
  ToneBlock cut{build_block(kinds::eq, with_low_cut, {}, test_rate)};
  samples = input;
  process_block(cut, samples);
  EXPECT_NE(samples, input);
}

TEST(Eq, EachBandMeetsItsSetting) {
  struct Case {
    std::size_t position;
    float value;
    double probe_hz;
    double expected_db;
  };
  const Case cases[] = {
      {2, 12.0f, 20, 12.0},     // bass shelf, all of its gain far below 120 Hz
      {4, -15.0f, 800, -15.0},  // mid peak at its centre
      {7, 9.0f, 20000, 9.0},    // treble shelf far above 5000 Hz
      {0, 500.0f, 500, -3.01},  // low cut: 3 dB down at its corner
      {8, 2000.0f, 2000, -3.01},
  };
  for (const auto& c : cases) {
    ToneBlock block{
        build_block(kinds::eq, std::vector<float>{20, 120, 0, 800, 0, 1, 5000, 0, 20000}, {}, test_rate)};
    set_block_param(block, c.position, c.value);
    EXPECT_NEAR(testing::gain_db_at([&](std::span<float> s) { process_block(block, s); }, c.probe_hz),
                c.expected_db, 0.1)
        << "position " << c.position;
  }
}

TEST(Eq, MovingTheBassFrequencyKeepsTheStoredBassGain) {
  ToneBlock block{
      build_block(kinds::eq, std::vector<float>{20, 120, 6, 800, 0, 1, 5000, 0, 20000}, {}, test_rate)};
  set_block_param(block, 1, 400.0f);
  EXPECT_NEAR(testing::gain_db_at([&](std::span<float> s) { process_block(block, s); }, 400), 3.0, 0.1);
}

TEST(BlockValues, OutsideValuesAreHeldWithinTheRangeAndNanIsIgnoredLive) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  // A gate built from values it cannot take behaves like one at the ends of the ranges.
  ToneBlock gate{build_block(kinds::gate, std::vector<float>{inf, nan}, {}, test_rate)};
  const GateState& built = std::get<kinds::gate>(gate.state.state);
  const GateState want = build_gate(std::vector<float>{-20.0f, 80.0f}, test_rate);
  EXPECT_EQ(built.open_level, want.open_level);
  EXPECT_EQ(built.release, want.release);

  ToneBlock eq{
      build_block(kinds::eq, std::vector<float>{20, 120, 0, 800, 0, 1, 5000, 0, 20000}, {}, test_rate)};
  set_block_param(eq, 4, nan);
  set_block_param(eq, 2, -inf);
  set_block_param(eq, 99, 1e30f);  // past the end: the last parameter, the high cut
  const EqState& state = *std::get<kinds::eq>(eq.state.state);
  EXPECT_EQ(state.values[4], 0.0f);
  EXPECT_EQ(state.values[2], -12.0f);
  EXPECT_EQ(state.values[8], 20000.0f);
  auto samples = testing::noise(2048, 1.0f);
  process_block(eq, samples);
  for (float s : samples) ASSERT_TRUE(std::isfinite(s));
}

}  // namespace
}  // namespace vantrel::tone
