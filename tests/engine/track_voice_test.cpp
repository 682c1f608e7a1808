/*
 * Renders voices and chain slots block by block and compares the samples with gains worked out by
 * hand. Most tests build a voice from constant-valued clips and pass it to play, which renders one
 * stretch of the timeline into fresh buffers, so an output sample shows the gain directly. The
 * voice keeps its gains, silence count and chain slot between calls, so the order of the play
 * calls within a test matters. The last two tests drive a chain slot without a voice.
 */
#include "engine/track_voice.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vantrel::engine {
namespace {

// With no other stages given, the chain acts as a plain gain: at -20 dB a sample of 1.0 comes out
// as 0.1.
std::unique_ptr<tone::ToneChain> level_chain(float db) {
  return std::make_unique<tone::ToneChain>(tone::new_tone_chain({}, db));
}

SharedSamples constant(std::size_t count, float value) {
  return std::make_shared<const std::vector<float>>(count, value);
}

std::unique_ptr<ClipList> one_clip(Clip clip) {
  return std::make_unique<ClipList>(ClipList{std::move(clip)});
}

// Sample-wise equality within float rounding of the gains.
auto near(std::vector<float> expected) { return ::testing::Pointwise(::testing::FloatNear(1e-6f), expected); }

struct Rendered {
  std::vector<float> left, right;
};

// The single run covers the whole buffer, and the span passed on points at this local, which lives
// until the call returns. With no selected track given, the recording mute can't apply.
Rendered play(TrackVoice& voice, base::Frame position, std::size_t n,
              TransportState transport = TransportState::playing,
              std::optional<std::uint32_t> selected = {}) {
  Rendered out{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
  const TimelineRun run{position, 0, n};
  render_voice(voice, {std::span(&run, 1), transport, selected}, out.left, out.right);
  return out;
}

TEST(PanLaw, SharesTheVolumeBetweenTheChannels) {
  struct Case {
    float volume, pan, left, right;
  };
  // The centre keeps both channels at the full volume, and a hard pan gives the square root of 2
  // on one side, so the squares add up to 2 in both cases. Volume is held to 0 to 4, a pan of -7
  // acts as -1, and a volume that isn't a number gives silence.
  const Case cases[] = {
      {1.0f, 0.0f, 1.0f, 1.0f},          {1.0f, -1.0f, 1.4142135f, 0.0f}, {1.0f, 1.0f, 0.0f, 1.4142135f},
      {9.0f, 0.0f, 4.0f, 4.0f},          {-1.0f, 0.0f, 0.0f, 0.0f},       {1.0f, -7.0f, 1.4142135f, 0.0f},
      {std::nanf(""), 0.0f, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    const Gains g = pan_law(c.volume, c.pan);
    EXPECT_NEAR(g.left, c.left, 1e-6) << c.volume << " " << c.pan;
    EXPECT_NEAR(g.right, c.right, 1e-6) << c.volume << " " << c.pan;
  }
  EXPECT_EQ(target_gains({1.0f, 0.0f, false}).left, 0.0f);
}

TEST(TrackVoice, PlaysAClipWithItsFades) {
  auto voice = new_audio_voice(1,
                               one_clip({.samples = constant(1000, 1.0f),
                                         .start = 1000,
                                         .length = 400,
                                         .offset = 1000,
                                         .fade_in = 100,
                                         .fade_out = 100}),
                               {});
  const Rendered out = play(*voice, 1000, 400);
  struct Case {
    std::size_t index;
    float gain;
  };
  // The fade-in gain is index / 100, so it starts at exactly 0. The fade-out gain is the frames
  // left / 100: 100 left at index 300 gives 1.0, and the last frame, with one left, still sounds
  // at 0.01.
  const Case cases[] = {{0, 0.0f},   {50, 0.5f},   {200, 1.0f}, {299, 1.0f},
                        {300, 1.0f}, {398, 0.02f}, {399, 0.01f}};
  for (const auto& c : cases) {
    EXPECT_NEAR(out.left[c.index], c.gain, 1e-6) << c.index;
    EXPECT_NEAR(out.right[c.index], c.gain, 1e-6) << c.index;
  }
}

TEST(TrackVoice, PlaysSilenceWhereTheSourceHasNoSamples) {
  // The region starts 2 frames before the source's first sample and runs 2
  // frames past its last one.
  auto voice = new_audio_voice(
      1, one_clip({.samples = constant(4, 0.5f), .start = 100, .length = 8, .offset = 102}), {});
  // Playing starts at frame 98, so the region 100 to 107 is indices 2 to 9. The offset is the
  // timeline frame of the source's first sample, 102, which puts the four samples at indices 4 to
  // 7.
  const Rendered out = play(*voice, 98, 12);
  const std::vector<float> expected = {0, 0, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0};
  EXPECT_THAT(out.left, near(expected));
}

TEST(TrackVoice, StereoVoicesPlayBothChannelsAndMonoSourcesOnBoth) {
  auto stereo = std::make_shared<const std::vector<float>>(std::vector<float>{0.25f, 0.25f});
  // The first clip has one channel, so its 0.5 goes to both sides. The second adds a right channel
  // of 0.25. The pan of 0.5 makes the two gains differ, so swapped channels would show.
  ClipList clips = {
      {.samples = constant(2, 0.5f), .start = 0, .length = 2},
      {.samples = constant(2, 0.5f), .start = 2, .length = 2, .offset = 2, .right_samples = stereo}};
  auto voice = new_audio_voice(3, std::make_unique<ClipList>(std::move(clips)), {1.0f, 0.5f, true});
  const Gains g = pan_law(1.0f, 0.5f);
  const Rendered out = play(*voice, 0, 4);
  EXPECT_FLOAT_EQ(out.left[0], 0.5f * g.left);
  EXPECT_FLOAT_EQ(out.right[0], 0.5f * g.right);
  EXPECT_FLOAT_EQ(out.left[3], 0.5f * g.left);
  EXPECT_FLOAT_EQ(out.right[3], 0.25f * g.right);
}

TEST(TrackVoice, StartsAtItsGainsAndRampsAChangeOverOneBlock) {
  auto voice = new_guitar_voice(
      1, nullptr, one_clip({.samples = constant(64, 1.0f), .start = 0, .length = 64}), {2.0f, 0.0f, true});
  EXPECT_THAT(play(*voice, 0, 4).left, near(std::vector<float>(4, 2.0f)));  // no fade-in from silence
  // This changes just the target; the gains follow during the next block. From 2.0 to 0 over 4
  // frames is 0.5 a frame, with the first frame already one step down and the last one on the
  // target.
  voice->mix.audible = false;
  const Rendered out = play(*voice, 4, 4);
  EXPECT_THAT(out.left, near({1.5f, 1.0f, 0.5f, 0.0f}));
  EXPECT_EQ(out.right, out.left);
  EXPECT_EQ(play(*voice, 8, 4).left, std::vector<float>(4, 0.0f));
  // A block of no frames changes nothing and divides by nothing.
  voice->mix.audible = true;
  play(*voice, 12, 0);
  // Had the empty block jumped to the target, the next block would start at 2.0 instead of ramping
  // 1.0, 2.0.
  EXPECT_EQ(voice->gains.left, 0.0f);
  EXPECT_THAT(play(*voice, 12, 2).left, near({1.0f, 2.0f}));
}

TEST(TrackVoice, TheSelectedTrackIsSilentWhileATakeIsRecordedOntoIt) {
  auto voice =
      new_guitar_voice(5, nullptr, one_clip({.samples = constant(8, 1.0f), .start = 0, .length = 8}), {});
  // The mute needs both the recording state and this voice's own id, 5. The next play is at 1.0
  // from its first sample, so a muted block doesn't leave the gains at 0 to ramp up from.
  EXPECT_EQ(play(*voice, 0, 4, TransportState::recording, 5u).left, std::vector<float>(4, 0.0f));
  EXPECT_THAT(play(*voice, 0, 4, TransportState::recording, 6u).left, near(std::vector<float>(4, 1.0f)));
  EXPECT_THAT(play(*voice, 0, 4, TransportState::playing, 5u).left, near(std::vector<float>(4, 1.0f)));
}

TEST(TrackVoice, AChainRestsAfterTenSecondsOfSilenceAndWakesOnSound) {
  auto voice = new_guitar_voice(
      1, level_chain(-20.0f),
      one_clip({.samples = constant(1, 1.0f), .start = 600000, .length = 1, .offset = 600000}), {});
  tone::ToneChain& chain = *voice->slot.current;
  base::Frame at = 0;
  // At 48000 Hz ten seconds are 480000 frames. Blocks of 1024 pass that after 469 of them, at
  // 480256, still well before the clip's sample at 600000.
  while (at < 480000) {
    play(*voice, at, 1024);
    at += 1024;
  }
  EXPECT_EQ(voice->silent, static_cast<std::uint64_t>(at));
  // The level glides only while the chain runs, which shows whether it did.
  tone::apply_chain_change(chain, tone::ChainChange::level_change(0.0f));
  const float rested = chain.level_gain;
  play(*voice, at, 1024);
  EXPECT_EQ(chain.level_gain, rested);
  play(*voice, 600000 - 10, 20);  // one sample of sound
  // The sample is at index 10 of the block and nine silent frames follow it, yet the count is 0: a
  // block with sound in it counts as sound as a whole.
  EXPECT_EQ(voice->silent, 0u);
  EXPECT_GT(chain.level_gain, rested);
}

TEST(ChainSlot, CrossfadesAReplacedChainOver480SamplesAndHandsItBack) {
  ChainSlot slot = new_chain_slot();
  slot.current = level_chain(0.0f);
  // The slot owns the chain and moves it aside when it is replaced, so its address is noted first
  // to recognise it when it comes back.
  tone::ToneChain* first = slot.current.get();
  // Nothing was fading yet, so there is nothing to hand back; the old chain stays in the slot
  // because the fade still needs it.
  EXPECT_EQ(replace_chain(slot, level_chain(-20.0f)), nullptr);
  std::vector<float> block(100, 1.0f);
  std::vector<float> heard;
  std::unique_ptr<tone::ToneChain> back;
  for (int b = 0; b < 5 && !back; ++b) {
    // The slot works in place, so the block has to be filled with ones again before each call.
    std::fill(block.begin(), block.end(), 1.0f);
    back = process_chain_slot(slot, block);
    heard.insert(heard.end(), block.begin(), block.end());
  }
  ASSERT_EQ(heard.size(), 500u);  // handed back in the block where the fade ended
  EXPECT_EQ(back.get(), first);
  EXPECT_EQ(slot.crossfade, 0u);
  EXPECT_FLOAT_EQ(heard[0], 1.0f);  // the first sample is all old chain
  // Halfway through the 480 samples both chains count half: 0.5 * 1.0 + 0.5 * 0.1 = 0.55.
  EXPECT_NEAR(heard[240], 0.55f, 1e-5);
  EXPECT_NEAR(heard[480], 0.1f, 1e-6);  // from then on all new chain
  EXPECT_EQ(process_chain_slot(slot, std::span<float>()), nullptr);
}

TEST(ChainSlot, ASecondChangeHandsBackTheFadingChainAndFadesFromTheCurrentOne) {
  ChainSlot slot = new_chain_slot();
  slot.current = level_chain(0.0f);
  tone::ToneChain* first = slot.current.get();
  replace_chain(slot, level_chain(-6.0f));
  tone::ToneChain* second = slot.current.get();
  std::vector<float> block(100, 1.0f);
  process_chain_slot(slot, block);
  auto back = replace_chain(slot, level_chain(-20.0f));
  // Only 100 of the 480 samples have faded, but the slot holds two chains at most, so the oldest
  // leaves at once and the count starts again at 480.
  EXPECT_EQ(back.get(), first);
  EXPECT_EQ(slot.fading.get(), second);
  EXPECT_EQ(slot.crossfade, 480u);
  std::fill(block.begin(), block.end(), 1.0f);
  process_chain_slot(slot, block);
  EXPECT_NEAR(block[0], tone::level_gain_of(-6.0f), 1e-6);
}

}  // namespace
}  // namespace vantrel::engine
