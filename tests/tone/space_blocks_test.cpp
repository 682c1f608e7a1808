// The cabinet, body, delay and reverb blocks, through the chain's three block
// operations.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "signal_helpers.hpp"
#include "tone/block_state.hpp"
#include "tone/cabinet_impulse.hpp"
#include "tone/delay_block.hpp"
#include "tone/reverb_block.hpp"
#include "tone/reverb_impulse.hpp"

namespace vantrel::tone {
namespace {

using testing::test_rate;

ToneBlock make(BlockKind kind, std::vector<float> values, std::vector<std::size_t> choices = {}) {
  return ToneBlock{build_block(kind, values, choices, test_rate), 1.0f, kind, true};
}

std::vector<float> unit(std::size_t n) {
  std::vector<float> x(n, 0.0f);
  x[0] = 1.0f;
  return x;
}

TEST(SpaceBlocks, CabinetAndReverbPlayTheirImpulsesWithoutLatency) {
  const auto& taps = load_cabinet_taps();
  ToneBlock cabinet = make(kinds::cabinet, {});
  auto out = unit(taps.size() + 500);
  process_block(cabinet, out);
  for (std::size_t i = 0; i < out.size(); ++i)
    ASSERT_NEAR(out[i], i < taps.size() ? taps[i] : 0.0f, 1e-6f) << i;

  // Mix 1: the dry impulse plus the wet impulse response.
  const auto impulse = reverb_impulse(2, 0.8f, test_rate);
  ToneBlock reverb = make(kinds::reverb, {0.8f, 1.0f}, {2});
  out = unit(impulse->size() + 300);
  process_block(reverb, out);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float wet = i < impulse->size() ? (*impulse)[i] : 0.0f;
    ASSERT_NEAR(out[i], (i == 0 ? 1.0f : 0.0f) + wet, 2e-6f) << i;
  }
}

TEST(SpaceBlocks, BodyAddsItsResonancesInProportionToTheAmount) {
  const auto x = testing::noise(4000, 0.5f);
  std::vector<std::vector<float>> outs;
  for (const float amount : {0.0f, 1.0f, 2.0f}) {
    ToneBlock body = make(kinds::body, {amount});
    auto out = x;
    process_block(body, out);
    outs.push_back(out);
  }
  EXPECT_EQ(outs[0], x);
  double added = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    ASSERT_NEAR(outs[2][i] - x[i], 2.0f * (outs[1][i] - x[i]), 1e-5f);
    added += std::fabs(outs[1][i] - x[i]);
  }
  EXPECT_GT(added, 1.0);

  // Each band's peak reaches q × gain × mix at its frequency (98 Hz: 0.18 × 5
  // × 0.55), give or take what the neighbouring bands add there.
  ToneBlock body = make(kinds::body, {1.0f});
  auto tone = testing::sine(48000, 98.0, 0.5f);
  auto out = tone;
  process_block(body, out);
  std::vector<float> wet(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) wet[i] = out[i] - tone[i];
  EXPECT_NEAR(testing::amplitude_at(wet, 98.0, 12000) / 0.5, 0.18 * 5 * 0.55, 0.2);
}

TEST(SpaceBlocks, DelayEchoesAtItsTimeAndFallsWithTheFeedback) {
  ToneBlock single = make(kinds::delay, {350.0f, 0.0f, 1.0f, 12000.0f});
  auto out = unit(16800 * 3);
  process_block(single, out);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i == 0 || i == 16800 ? 1.0f : 0.0f) << i;

  // Feedback 0.5: each echo holds half the one before (the low-pass keeps the
  // sum) and is smeared once more by the low-pass (a lower peak).
  ToneBlock repeats = make(kinds::delay, {100.0f, 0.5f, 1.0f, 3000.0f});
  out = unit(4800 * 5);
  process_block(repeats, out);
  double previous_sum = 1.0, previous_peak = 1.0;
  for (std::size_t echo = 1; echo < 5; ++echo) {
    double sum = 0.0, peak = 0.0;
    for (std::size_t i = echo * 4800; i < (echo + 1) * 4800; ++i) {
      sum += out[i];
      peak = std::max(peak, std::fabs(double{out[i]}));
    }
    if (echo > 1) {
      EXPECT_NEAR(sum, previous_sum * 0.5, 1e-3) << echo;
      EXPECT_LT(peak, previous_peak * 0.5) << echo;
    }
    previous_sum = sum;
    previous_peak = peak;
  }
}

TEST(SpaceBlocks, DelayOffRingsOutAndTakesItsInputBackWhenOn) {
  // Echoes every 2400 samples from the start of `first`, and so at every
  // multiple of 2400 in the two buffers after it.
  ToneBlock delay = make(kinds::delay, {50.0f, 0.5f, 1.0f, 12000.0f});
  auto first = unit(2400 * 3);
  process_block(delay, first);
  set_block_input_target(delay, 0.0f);
  // Once the input has closed (its glide has a 5 ms time constant), a new
  // impulse starts no echo, while the echoes already in the line go on
  // falling with the feedback.
  std::vector<float> off(2400 * 4, 0.0f);
  off[3000] = 1.0f;
  process_block(delay, off);
  EXPECT_EQ(off[3000], 1.0f);  // the dry path stays open
  EXPECT_LT(std::fabs(off[5400]), 1e-3f);
  float fifth_echo = 0.0f;  // each pass through the low-pass delays it a little
  for (std::size_t i = 4790; i < 4830; ++i) fifth_echo += off[i];
  EXPECT_NEAR(fifth_echo, 0.5f * 0.5f * 0.5f * 0.5f, 1e-3f);

  set_block_input_target(delay, 1.0f);
  std::vector<float> on(2400 * 3, 0.0f);
  on[3000] = 1.0f;
  process_block(delay, on);
  EXPECT_NEAR(on[5400], 1.0f, 1e-3f);
}

TEST(SpaceBlocks, DelayTimeGlidesAllTheWayToItsTarget) {
  ToneBlock block = make(kinds::delay, {350.0f, 0.3f, 0.2f, 4000.0f});
  auto& state = *std::get<kinds::delay>(block.state.state);
  set_block_param(block, 0, 700.0f);
  std::vector<float> buffer(4800, 0.0f);
  process_block(block, buffer);  // 0.1 s: under way, far from there
  EXPECT_GT(state.delay, 16800.0f + 1000.0f);
  EXPECT_LT(state.delay, 33600.0f - 5000.0f);
  for (int i = 0; i < 40; ++i) process_block(block, buffer);
  EXPECT_EQ(state.delay, 33600.0f);  // arrived, like a chain built at 700 ms
}

TEST(SpaceBlocks, DelayTimeGlideEndsWithoutAJump) {
  // The echoes follow the time sample by sample: a step in it is a click.
  const std::pair<float, float> glides[] = {{350.0f, 700.0f}, {700.0f, 1500.0f}, {1500.0f, 1450.0f}};
  for (const auto& [from, to] : glides) {
    ToneBlock block = make(kinds::delay, {from, 0.3f, 0.2f, 4000.0f});
    auto& state = *std::get<kinds::delay>(block.state.state);
    set_block_param(block, 0, to);
    const double target = 48.0 * to;
    double previous = state.delay, previous_step = INFINITY, largest = 0.0;
    std::vector<float> sample(1, 0.0f);
    for (int n = 0; n < 6 * 48000 && previous != target; ++n) {
      process_block(block, sample);
      const double step = std::fabs(state.delay - previous);
      ASSERT_LE(step, std::max(previous_step, 1e-6)) << from << " -> " << to << " at sample " << n;
      largest = std::max(largest, step);
      previous_step = step;
      previous = state.delay;
    }
    EXPECT_EQ(state.delay, target) << from << " -> " << to;
    // The first step is the largest: the glide's share of the whole distance.
    EXPECT_NEAR(largest, std::fabs(target - 48.0 * from) * (1.0 - std::exp(-1.0 / (0.12 * 48000.0))), 1e-6);
  }
}

TEST(SpaceBlocks, ReverbAtMixZeroPassesItsInputWhileItsConvolverRuns) {
  ToneBlock reverb = make(kinds::reverb, {1.0f, 0.0f}, {0});
  const auto x = testing::noise(6000, 0.5f);
  auto out = x;
  process_block(reverb, out);
  EXPECT_EQ(out, x);
  set_block_param(reverb, 1, 1.0f);
  std::vector<float> silence(6000, 0.0f);
  process_block(reverb, silence);
  double tail = 0.0;
  for (std::size_t i = 3000; i < silence.size(); ++i) tail += std::fabs(silence[i]);
  EXPECT_GT(tail, 1.0);  // the tail of what it heard while silent
}

}  // namespace
}  // namespace vantrel::tone
