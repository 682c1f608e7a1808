/*
 * Plays noise and constant signals through whole tone chains and compares the output with the
 * input, a second chain or worked-out numbers. A chain keeps its state between calls, so what it
 * has played before counts in a comparison. Changes follow one path: same_chain_shape tells
 * whether a running chain can be kept, chain_changes lists the differences between two specs, and
 * apply_chain_change hands them over one by one before the next process call. The level then
 * glides to its target, and an EQ's on flag fades it in or out over 240 samples.
 */
#include "tone/tone_chain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "signal_helpers.hpp"
#include "tone/eq_block.hpp"

namespace vantrel::tone {
namespace {

using testing::defaults_of;
using testing::test_rate;

// An EQ that clearly changes the sound: +12 dB of bass, -15 dB of mids.
BlockValues loud_eq(bool on = true) {
  BlockValues eq = defaults_of(kinds::eq, on);
  // Indexes follow the EQ's parameter order: 2 is the bass gain and 4 the mid gain.
  eq.values[2] = 12.0f;
  eq.values[4] = -15.0f;
  return eq;
}

// Takes the samples by value and returns the processed copy, so the caller's input stays as it was
// for comparison. The chain itself is changed: its filters, glides and fades carry on into the
// next call.
std::vector<float> run(ToneChain& chain, std::vector<float> samples) {
  process_tone_chain(chain, samples);
  return samples;
}

TEST(ToneChain, AnEmptyChainAtZeroDecibelsIsTheIdentity) {
  ToneChain chain = build_tone_chain(ChainSpec{}, test_rate);
  const auto input = testing::noise(3000);
  EXPECT_EQ(run(chain, input), input);
  std::vector<float> nothing;
  process_tone_chain(chain, nothing);
  EXPECT_EQ(chain.level_gain, 1.0f);
}

TEST(ToneChain, StartsAtItsLevelAndGlidesToANewOne) {
  ToneChain chain = build_tone_chain(ChainSpec{{}, -6.0f}, test_rate);
  const float start = std::pow(10.0f, -6.0f / 20.0f);
  // A newly built chain is at its level from the first sample; -6 dB is a factor of about 0.501.
  EXPECT_EQ(run(chain, std::vector<float>(4, 1.0f)), std::vector<float>(4, start));

  chain = build_tone_chain(ChainSpec{}, test_rate);
  apply_chain_change(chain, ChainChange::level_change(-6.0f));
  const auto out = run(chain, std::vector<float>(48000, 1.0f));
  // Each sample covers 0.002 of the distance left, which so shrinks as 0.998 to the power of n.
  // From 1 to 0.501 the gain comes within 1 % of its target after about 2300 samples, between the
  // two samples checked next.
  EXPECT_FLOAT_EQ(out[0], 1.0f + (start - 1.0f) * 0.002f);
  EXPECT_GT(std::fabs(out[2200] - start), 0.01f * start);
  EXPECT_LT(std::fabs(out[2400] - start), 0.01f * start);
  EXPECT_EQ(out.back(), start);  // reaches the level exactly, without stalling
}

TEST(ToneChain, ABlockSwitchedOffBlendsLinearlyIntoItsInputOverExactly240Samples) {
  ChainSpec spec{{loud_eq()}, 0.0f};
  ToneChain chain = build_tone_chain(spec, test_rate);
  // The reference stays on and hears the same warm-up, so its output is the wet signal that the
  // other chain fades away from.
  ToneChain reference = build_tone_chain(spec, test_rate);
  const auto input = testing::noise(2000);
  const auto warm = testing::noise(4800, 0.5f, 7);
  run(chain, warm);
  run(reference, warm);

  apply_chain_change(chain, ChainChange::on_change(0, false));
  const auto out = run(chain, input);
  const auto wet = run(reference, input);
  for (std::size_t i = 0; i < 240; ++i) {
    // The first sample already takes a step: the fade is 239/240 at i = 0, one half at i = 119 and
    // zero at i = 239.
    const float fade = 1.0f - static_cast<float>(i + 1) / 240.0f;
    EXPECT_NEAR(out[i], (wet[i] - input[i]) * fade + input[i], 1e-5f) << i;
  }
  // Stepping by 1/240 in 32-bit floats may leave a last step of less than one part in a million.
  for (std::size_t i = 240; i < out.size(); ++i) ASSERT_EQ(out[i], input[i]) << i;
  // Skipped from then on: its filter state is frozen.
  const EqState before = *std::get<kinds::eq>(chain.blocks[0].state.state);
  run(chain, input);
  EXPECT_EQ(std::get<kinds::eq>(chain.blocks[0].state.state)->bass.y1, before.bass.y1);
}

TEST(ToneChain, FadesFollowTheOnFlagFromWhereTheyStand) {
  struct Case {
    bool built_on;
    std::vector<std::pair<std::size_t, bool>> changes;  // (sample at which it comes, on)
    std::size_t samples;
    float fade_at_end;
  };
  // A fade moves 1/240 per sample and turns round where it stands: 100 samples down reach 140/240,
  // then 50 up give 190/240, which is 1 - 50/240. With 100 up it is back at 1.
  const Case cases[] = {
      {false, {}, 500, 0.0f},
      {false, {{0, true}}, 120, 0.5f},
      {false, {{0, true}}, 500, 1.0f},
      {true, {{0, false}, {100, true}}, 150, 1.0f - 50.0f / 240.0f},
      {true, {{0, false}, {100, true}}, 200, 1.0f},
  };
  for (const auto& c : cases) {
    ToneChain chain = build_tone_chain(ChainSpec{{loud_eq(c.built_on)}, 0.0f}, test_rate);
    EXPECT_EQ(chain.blocks[0].fade, c.built_on ? 1.0f : 0.0f);
    std::size_t at = 0;
    auto next = c.changes.begin();
    while (at < c.samples) {
      // Changes have to be listed in rising order. Each buffer ends at the next change, so a
      // change takes effect at exactly its sample.
      if (next != c.changes.end() && next->first == at)
        apply_chain_change(chain, ChainChange::on_change(0, (next++)->second));
      const std::size_t until = next != c.changes.end() ? next->first : c.samples;
      std::vector<float> buffer(until - at, 0.1f);
      process_tone_chain(chain, buffer);
      at = until;
    }
    EXPECT_NEAR(chain.blocks[0].fade, c.fade_at_end, 1e-5f) << c.samples;
  }
}

// Runs `input` through a chain built from `spec` in calls of `size` samples, with a
// boundary forced at `change_at` where the third block is switched off.
std::vector<float> run_in_calls(const ChainSpec& spec, std::vector<float> samples, std::size_t size,
                                std::size_t change_at) {
  ToneChain chain = build_tone_chain(spec, test_rate);
  std::size_t at = 0;
  while (at < samples.size()) {
    if (at == change_at) apply_chain_change(chain, ChainChange::on_change(2, false));
    std::size_t n = std::min(size, samples.size() - at);
    // Cuts the call short so that at lands on change_at; otherwise calls of 7 would go from 1995
    // to 2002 and the change would never be applied. The size has to be at least 1, or the loop
    // doesn't advance.
    if (at < change_at) n = std::min(n, change_at - at);
    process_tone_chain(chain, std::span(samples).subspan(at, n));
    at += n;
  }
  return samples;
}

TEST(ToneChain, OutputDoesNotDependOnHowTheInputIsSplitIntoCalls) {
  ChainSpec spec{{defaults_of(kinds::gate), defaults_of(kinds::compressor), loud_eq()}, 3.0f};
  spec.blocks[0].values[0] = -90.0f;
  const auto input = testing::noise(6000, 0.3f);
  const auto whole = run_in_calls(spec, input, input.size(), 2000);
  // The comparison is exact, since nothing may depend on where a call ends. The sizes run from
  // single samples to both sides of 1024.
  for (std::size_t size : {1u, 7u, 128u, 1000u, 1024u, 1025u, 1500u}) {
    EXPECT_EQ(run_in_calls(spec, input, size, 2000), whole) << "calls of " << size;
  }
}

// The wet part of a chain holding one reverb at full mix: output minus input.
double wet_energy(ToneChain& chain, std::size_t samples, std::uint32_t seed) {
  const auto input = testing::noise(samples, 0.3f, seed);
  const auto out = run(chain, input);
  double energy = 0.0;
  for (std::size_t i = 0; i < samples; ++i) energy += (out[i] - input[i]) * (out[i] - input[i]);
  // Dividing by the count gives a mean per sample, so runs of 2400 and 24000 samples can be
  // compared.
  return energy / static_cast<double>(samples);
}

TEST(ToneChain, AReverbSwitchedOffRingsOutAndTakesItsInputBackWhenOn) {
  BlockValues reverb = defaults_of(kinds::reverb);
  reverb.values = {0.5f, 1.0f};
  ToneChain chain = build_tone_chain(ChainSpec{{reverb}, 0.0f}, test_rate);
  const double playing = wet_energy(chain, 24000, 1);
  ASSERT_GT(playing, 1e-4);

  apply_chain_change(chain, ChainChange::on_change(0, false));
  // Its input closes within a few milliseconds, but what it holds rings on.
  const double ringing = wet_energy(chain, 2400, 2);
  EXPECT_GT(ringing, 0.01 * playing);
  // With this run more than a second passes before the next measurement, about twice the 0.5 s
  // decay time, so the tail has to be 60 dB below the playing level: 1e-6 in energy.
  wet_energy(chain, 48000, 3);
  EXPECT_LT(wet_energy(chain, 4800, 4), 1e-6 * playing);

  apply_chain_change(chain, ChainChange::on_change(0, true));
  wet_energy(chain, 24000, 5);
  EXPECT_GT(wet_energy(chain, 24000, 6), 0.5 * playing);
}

TEST(ChainShape, OnlyKindsChoicesAndValuesThatCannotChangeLiveNeedANewChain) {
  const ChainSpec base{{defaults_of(kinds::gate), defaults_of(kinds::amp), defaults_of(kinds::reverb)}, 0.0f};
  struct Case {
    const char* what;
    void (*change)(ChainSpec&);
    bool same;
  };
  // The reverb's decay and the choices need a new chain, while on flags, the level and live values
  // don't. A NaN decay equals nothing, so it counts as a new shape.
  const Case cases[] = {
      {"nothing", [](ChainSpec&) {}, true},
      {"an on flag", [](ChainSpec& s) { s.blocks[0].on = false; }, true},
      {"a live value", [](ChainSpec& s) { s.blocks[1].values[0] = 12.0f; }, true},
      {"the reverb's mix", [](ChainSpec& s) { s.blocks[2].values[1] = 0.9f; }, true},
      {"the level", [](ChainSpec& s) { s.level = -12.0f; }, true},
      {"the reverb's decay", [](ChainSpec& s) { s.blocks[2].values[0] = 3.0f; }, false},
      {"a NaN decay", [](ChainSpec& s) { s.blocks[2].values[0] = std::nanf(""); }, false},
      {"the reverb's kind", [](ChainSpec& s) { s.blocks[2].choices[0] = 2; }, false},
      {"the amp's model", [](ChainSpec& s) { s.blocks[1].choices[0] = 4; }, false},
      {"a block's kind", [](ChainSpec& s) { s.blocks[0] = defaults_of(kinds::compressor); }, false},
      {"one block more", [](ChainSpec& s) { s.blocks.push_back(defaults_of(kinds::cabinet)); }, false},
      {"one block less", [](ChainSpec& s) { s.blocks.pop_back(); }, false},
  };
  for (const auto& c : cases) {
    ChainSpec next = base;
    c.change(next);
    EXPECT_EQ(same_chain_shape(base, next), c.same) << c.what;
  }
}

TEST(ChainChanges, ListValuesInParameterOrderThenTheOnFlagPerBlockThenTheLevel) {
  ChainSpec old{{defaults_of(kinds::gate), defaults_of(kinds::amp)}, 0.0f};
  EXPECT_TRUE(chain_changes(old, old).empty());

  ChainSpec next = old;
  next.blocks[1].values[0] = 9.5f;
  next.level = 6.6f;
  EXPECT_EQ(chain_changes(old, next), (std::vector<ChainChange>{ChainChange::value_change(1, 0, 9.5f),
                                                                ChainChange::level_change(6.6f)}));

  // The edits are made from the back to the front, and the list still comes out by block and
  // parameter index. The earlier gain and level edits are still in next, so they appear again.
  next.blocks[1].values[3] = -2.0f;
  next.blocks[1].on = false;
  next.blocks[0].on = false;
  next.blocks[0].values[1] = 200.0f;
  EXPECT_EQ(chain_changes(old, next), (std::vector<ChainChange>{
                                          ChainChange::value_change(0, 1, 200.0f),
                                          ChainChange::on_change(0, false),
                                          ChainChange::value_change(1, 0, 9.5f),
                                          ChainChange::value_change(1, 3, -2.0f),
                                          ChainChange::on_change(1, false),
                                          ChainChange::level_change(6.6f),
                                      }));
}

TEST(ChainChanges, AChainGivenLiveChangesPlaysLikeAFreshlyBuiltOne) {
  ChainSpec old{
      {defaults_of(kinds::gate), defaults_of(kinds::compressor), loud_eq(), defaults_of(kinds::eq, false)},
      0.0f};
  old.blocks[0].values[0] = -90.0f;
  ChainSpec next = old;
  next.blocks[1].values = {-30.0f, 4.0f, 5.0f, 200.0f, 6.0f};
  next.blocks[2].values[3] = 2000.0f;
  next.blocks[2].values[8] = 8000.0f;
  next.blocks[2].on = false;
  next.blocks[3].on = true;
  next.blocks[3].values[7] = 6.0f;
  next.level = -3.0f;
  // Live changes can't alter a chain's shape, so the two specs have to agree on it before the
  // comparison means anything.
  ASSERT_TRUE(same_chain_shape(old, next));

  ToneChain live = build_tone_chain(old, test_rate);
  ToneChain fresh = build_tone_chain(next, test_rate);
  const auto before = testing::noise(4800, 0.2f, 3);
  // The two chains differ in settings here, so their states drift apart; the settling noise has to
  // wash that out.
  run(live, before);
  run(fresh, before);
  for (const ChainChange& change : chain_changes(old, next)) apply_chain_change(live, change);
  // Let the changes' own glides and fades settle, then both chains play alike.
  const auto settle = testing::noise(48000, 0.2f, 4);
  run(live, settle);
  run(fresh, settle);
  const auto input = testing::noise(4800, 0.2f, 5);
  const auto a = run(live, input);
  const auto b = run(fresh, input);
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-5f) << i;
  // This is exact, as the level glide ends on its target instead of creeping towards it.
  EXPECT_EQ(live.level_gain, fresh.level_gain);
}

// Every kind, with live changes of the kind the knobs make, including a delay
// time that moves from 350 to 700 ms.
TEST(ChainChanges, AFullChainGivenLiveChangesPlaysLikeAFreshlyBuiltOne) {
  ChainSpec old;
  // One block per kind is pushed in kind order, so a block's index equals its kind and
  // blocks[kinds::gate] finds the gate.
  for (BlockKind kind = 0; kind < BLOCK_KINDS.size(); ++kind) old.blocks.push_back(defaults_of(kind));
  old.blocks[kinds::gate].values[0] = -90.0f;
  // The model and the reverb's decay are set before the copy because neither can change live; both
  // specs must hold the same ones.
  old.blocks[kinds::amp].choices[0] = 1;
  // Low feedback shortens the wait: at 700 ms, six seconds hold eight echoes, and 0.2 to the
  // eighth power is about 0.0000026.
  old.blocks[kinds::delay].values[1] = 0.2f;
  old.blocks[kinds::reverb].values[0] = 0.5f;
  ChainSpec next = old;
  next.blocks[kinds::drive].on = false;
  next.blocks[kinds::amp].values = {12.0f, 3.0f, -4.0f, 6.0f, -2.0f};
  next.blocks[kinds::eq].values[6] = 3000.0f;
  next.blocks[kinds::body].values[0] = 2.0f;
  next.blocks[kinds::delay].values[0] = 700.0f;
  next.blocks[kinds::delay].values[2] = 0.5f;
  next.blocks[kinds::reverb].values[1] = 0.6f;
  next.level = 4.0f;
  ASSERT_TRUE(same_chain_shape(old, next));

  ToneChain live = build_tone_chain(old, test_rate);
  ToneChain fresh = build_tone_chain(next, test_rate);
  const auto before = testing::noise(9600, 0.2f, 3);
  run(live, before);
  run(fresh, before);
  for (const ChainChange& change : chain_changes(old, next)) apply_chain_change(live, change);
  // Long enough for the glides to arrive and for what the two chains held
  // before to die away in the delay's feedback and the reverb.
  for (int second = 0; second < 6; ++second) {
    const auto settle = testing::noise(48000, 0.2f, 10 + second);
    run(live, settle);
    run(fresh, settle);
  }
  const auto input = testing::noise(48000, 0.2f, 5);
  const auto a = run(live, input);
  const auto b = run(fresh, input);
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-4f) << i;
}

TEST(ChainChanges, ChangesPastTheEndAreIgnoredAndNanNeverReachesTheSound) {
  ToneChain chain = build_tone_chain(ChainSpec{{loud_eq()}, 0.0f}, test_rate);
  // The chain has one block, so index 1 is already past the end and block 0 has to stay on.
  apply_chain_change(chain, ChainChange::on_change(1, false));
  apply_chain_change(chain, ChainChange::value_change(5, 0, 1.0f));
  apply_chain_change(chain, ChainChange::value_change(0, 2, std::nanf("")));
  apply_chain_change(chain, ChainChange::level_change(std::nanf("")));
  apply_chain_change(chain, ChainChange::level_change(1e30f));
  EXPECT_TRUE(chain.blocks[0].on);
  // The 1e30 came last and is held to the upper limit of 24 dB, a factor of about 15.8.
  EXPECT_EQ(chain.level_target, std::pow(10.0f, 24.0f / 20.0f));
  const auto out = run(chain, testing::noise(2000));
  for (float s : out) ASSERT_TRUE(std::isfinite(s));
}

TEST(ToneChain, InputThatIsNotANumberPlaysAsSilenceAndLeavesNoTrace) {
  ChainSpec spec;
  for (BlockKind kind = 0; kind < BLOCK_KINDS.size(); ++kind) spec.blocks.push_back(defaults_of(kind));
  spec.blocks[kinds::gate].values[0] = -90.0f;
  auto clean = testing::noise(9600, 0.3f);
  auto broken = clean;
  const std::size_t at[] = {0, 100, 5000, 9599};
  const float odd[] = {std::nanf(""), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), std::nanf("")};
  for (std::size_t i = 0; i < 4; ++i) {
    clean[at[i]] = 0.0f;
    broken[at[i]] = odd[i];
  }
  ToneChain a = build_tone_chain(spec, test_rate);
  ToneChain b = build_tone_chain(spec, test_rate);
  // Two chains are needed because each keeps state. Exactly equal output shows that no odd sample
  // got into a filter, the delay line or the reverb, where it would spread to later samples.
  EXPECT_EQ(run(a, broken), run(b, clean));
}

}  // namespace
}  // namespace vantrel::tone
