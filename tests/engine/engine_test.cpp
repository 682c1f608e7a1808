/*
 * Drives an engine and its handle mostly from one thread: a test queues commands, renders to have
 * them taken, then checks the output, the published status or the objects handed back. Rendering
 * no frames applies commands without moving the transport. Sends free whatever has come back, so a
 * test that wants to look at returned objects must collect them before its next send. Tests that
 * compare exact output switch the click off first, or silence everything but the click.
 */
#include "engine/engine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "engine/click_sound.hpp"
#include "engine/float_mode.hpp"

namespace vantrel::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;

// A chain built from an empty description, so it only applies its level: -20 dB multiplies the
// signal by 0.1.
std::unique_ptr<tone::ToneChain> level_chain(float db) {
  return std::make_unique<tone::ToneChain>(tone::new_tone_chain({}, db));
}

SharedSamples samples(std::vector<float> values) {
  return std::make_shared<const std::vector<float>>(std::move(values));
}

std::unique_ptr<ClipList> clip_of(SharedSamples source, base::Frame start = 0) {
  // Read before `source` is moved into the clip below; a moved-from shared pointer is null and
  // could not give its size.
  const auto length = static_cast<base::Frame>(source->size());
  return std::make_unique<ClipList>(
      ClipList{{.samples = std::move(source), .start = start, .length = length, .offset = start}});
}

struct Output {
  std::vector<float> left, right;
};

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : status(make_audio_status()) {
    auto made = new_engine(status);
    engine = std::move(made.engine);
    handle = std::move(made.handle);
  }

  // Holds the ASSERT in a function returning void, as the macro requires. Sending also drains the
  // return ring, so call `returned` first when the objects matter.
  void send(EngineCommand command) { ASSERT_TRUE(send_engine_command(handle, command).has_value()); }

  // Renders `n` frames in blocks of `block` from `input` (zeros when empty).
  Output render_frames(std::size_t n, std::vector<float> input = {}, std::size_t block = 1024) {
    // Pads a short input with silence, so a test may give just the first samples: two values with
    // `n` = 10 are followed by eight zeros.
    input.resize(n, 0.0f);
    Output out{std::vector<float>(n), std::vector<float>(n)};
    // The extra condition lets `n` = 0 through once, so that a single empty block is rendered and
    // the queued commands are taken; the break below then ends the loop. Otherwise the last block
    // is shorter: 24100 frames are 23 blocks of 1024 and one of 548.
    for (std::size_t at = 0; at < n || n == 0; at += block) {
      const std::size_t piece = std::min(block, n - at);
      render(*engine, std::span(input).subspan(at, piece), std::span(out.left).subspan(at, piece),
             std::span(out.right).subspan(at, piece));
      if (n == 0) break;
    }
    return out;
  }

  // Takes what the engine handed back, without freeing it yet.
  std::vector<EngineReturn> returned() {
    // The messages go to `kept` as well as to the caller. The objects stay alive until the fixture
    // is destroyed, so tests can compare their addresses and read their fields.
    std::vector<EngineReturn> all;
    EngineReturn message;
    while (handle.returns.try_pop(message)) all.push_back(message);
    kept.insert(kept.end(), all.begin(), all.end());
    return all;
  }

  // Frees what `returned` collected. Messages drained by a send or by `drain_engine_returns` never
  // reach `kept`, so nothing is freed twice.
  ~EngineTest() override {
    for (auto& message : kept) free_payload(message);
  }

  // Being the first member, it sets the float mode before the engine is built and restores it
  // after the engine is destroyed.
  ScopedFloatMode float_mode;
  std::shared_ptr<AudioStatus> status;
  std::unique_ptr<Engine> engine;
  EngineHandle handle;
  std::vector<EngineReturn> kept;
};

std::vector<ReturnKind> kinds(const std::vector<EngineReturn>& messages) {
  std::vector<ReturnKind> out;
  for (const auto& m : messages) out.push_back(m.kind);
  return out;
}

TEST_F(EngineTest, AFullEngineSendsThe33rdTrackBackAndASameIdReplacesItsVoice) {
  // Ids 0 to 32 are 33 tracks for 32 places, so the last one, id 32, is refused. The voices are
  // stored in order of arrival, which makes index and id equal for the checks that follow.
  for (std::uint32_t id = 0; id < 33; ++id) send(EngineCommand::add_track(new_audio_voice(id, nullptr, {})));
  render_frames(0);
  EXPECT_EQ(engine->voice_count, 32u);
  auto back = returned();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(static_cast<TrackVoice*>(back[0].object)->track, 32u);

  // Taken before the replacement is sent, so the returned object can be recognised as the voice
  // that was replaced.
  TrackVoice* old = engine->voices[5].get();
  send(EngineCommand::add_track(new_audio_voice(5, nullptr, {})));
  send(EngineCommand::remove_track(7));
  // No track 99 exists, and a removal carries no object, so this adds nothing to the returns.
  send(EngineCommand::remove_track(99));
  render_frames(0);
  back = returned();
  ASSERT_THAT(kinds(back), ElementsAre(ReturnKind::track, ReturnKind::track));
  EXPECT_EQ(back[0].object, old);
  EXPECT_EQ(static_cast<TrackVoice*>(back[1].object)->track, 7u);
  // Replacing track 5 leaves the count at 32; only the removal of track 7 lowers it.
  EXPECT_EQ(engine->voice_count, 31u);
  EXPECT_EQ(engine->voices[7]->track, 31u);  // the last voice took its place

  send(EngineCommand::clear_tracks());
  render_frames(0);
  EXPECT_EQ(returned().size(), 31u);
  EXPECT_EQ(engine->voice_count, 0u);
}

TEST_F(EngineTest, PayloadsForUnknownTracksComeStraightBack) {
  send(EngineCommand::set_track_clips(4, clip_of(samples({1.0f}))));
  send(EngineCommand::set_track_chain(4, level_chain(0.0f)));
  // The mix and the level change carry no object, so of the four commands only the clips and the
  // chain appear in the returns, in the order they were sent.
  send(EngineCommand::set_track_mix(4, {}));
  send(EngineCommand::change_track_chain(4, tone::ChainChange::level_change(-3.0f)));
  render_frames(0);
  EXPECT_THAT(kinds(returned()), ElementsAre(ReturnKind::clips, ReturnKind::chain));
}

TEST_F(EngineTest, TwoChainChangesWithinACrossfadeHandBackTheFadingChain) {
  send(EngineCommand::add_track(new_guitar_voice(1, level_chain(0.0f), nullptr, {})));
  render_frames(0);
  tone::ToneChain* first = engine->voices[0]->slot.current.get();
  send(EngineCommand::set_track_chain(1, level_chain(-6.0f)));
  // Stops 100 frames into the 480-frame crossfade. Both chains are still in use, so nothing may
  // come back yet.
  render_frames(100);
  EXPECT_TRUE(returned().empty());
  engine->voices[0]->silent = chain_silence_limit;  // a chain at rest wakes for its successor
  send(EngineCommand::set_track_chain(1, level_chain(-12.0f)));
  render_frames(0);
  EXPECT_EQ(engine->voices[0]->silent, 0u);
  auto back = returned();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].object, first);
  // The second change starts a full crossfade of its own instead of going on with the 380 frames
  // left of the first. The render before took no frames, so none of the 480 are used up.
  EXPECT_EQ(engine->voices[0]->slot.crossfade, 480u);
  // Once the crossfade ends the chain it faded from comes back too.
  render_frames(480);
  EXPECT_THAT(kinds(returned()), ElementsAre(ReturnKind::chain));
}

TEST_F(EngineTest, LocateMovesOnlyAStoppedTransport) {
  send(EngineCommand::locate(5000));
  render_frames(0);
  EXPECT_EQ(status->position.load(), 5000);
  send(EngineCommand::play(100));
  // Taken in the same render as the play command, but after it, so the transport is already moving
  // and the locate is ignored: 100 plus 10 frames gives 110.
  send(EngineCommand::locate(9000));
  render_frames(10);
  EXPECT_EQ(status->position.load(), 110);
  // The mode numbers these tests rely on are 0 for stopped, 2 for recording and 3 for playing.
  EXPECT_EQ(status->mode.load(), 3);
  send(EngineCommand::stop());
  // The stop is taken first, so this locate works. The 10 frames rendered afterwards leave a
  // stopped transport at 9000.
  send(EngineCommand::locate(9000));
  render_frames(10);
  EXPECT_EQ(status->position.load(), 9000);
  EXPECT_EQ(status->mode.load(), 0);
}

TEST_F(EngineTest, RecordingWithoutCountInStartsAtOnceAndANewTakeEndsTheOldOne) {
  std::vector<base::RingConsumer<float>> writers;
  // A negative count-in behaves like none. The second pass also starts its take while the first is
  // still recording.
  for (base::Frame count_in : {base::Frame{0}, base::Frame{-500}}) {
    auto [producer, consumer] = base::make_spsc_ring<float>(1000);
    writers.push_back(std::move(consumer));
    send(EngineCommand::record(4, 4, 2000, count_in, std::make_unique<SampleProducer>(std::move(producer))));
    render_frames(10, {0.5f, 0.25f});
    EXPECT_EQ(status->mode.load(), 2);
    EXPECT_EQ(status->record_from.load(), 2000);
    EXPECT_EQ(status->position.load(), 2010);
    // Holds on the second pass too, so the count starts again with a new take instead of running
    // on to 20.
    EXPECT_EQ(status->recorded.load(), 10u);
    float first[2] = {};
    writers.back().pop(first, 2);
    EXPECT_THAT(first, ElementsAre(0.5f, 0.25f));
  }
  // The second take handed the first one's ring back; freeing it ended that
  // writer's input, while the second writer still has its input.
  drain_engine_returns(handle);
  EXPECT_TRUE(writers[0].producer_gone());
  EXPECT_FALSE(writers[1].producer_gone());
  // The second ring is still owned by the open take, so a stop, a render and a drain are needed
  // before its reader sees the end.
  send(EngineCommand::stop());
  render_frames(0);
  drain_engine_returns(handle);
  EXPECT_TRUE(writers[1].producer_gone());
}

TEST_F(EngineTest, FrameSumsFromOutsideSaturate) {
  status->click_on.store(false);
  // A count-in that reaches before the first frame there is.
  send(EngineCommand::record(1, 1, base::frame_min + 10, 100, nullptr));
  render_frames(4);
  // The count-in would start 90 frames before `frame_min`. The start is held at `frame_min`
  // instead of wrapping round, and the four rendered frames move on from there.
  EXPECT_EQ(status->position.load(), base::frame_min + 4);
  // A clip whose end lies past the last frame, played at the end of time.
  send(EngineCommand::add_track(
      new_audio_voice(1,
                      std::make_unique<ClipList>(ClipList{{.samples = samples({0.5f, 0.5f}),
                                                           .start = base::frame_max - 1,
                                                           .length = base::frame_max,
                                                           .offset = base::frame_max - 1,
                                                           .fade_in = base::frame_max,
                                                           .fade_out = base::frame_max}}),
                      {})));
  send(EngineCommand::play(base::frame_max - 3));
  // The four outputs belong to the frames from `frame_max` - 3 to `frame_max`. The clip starts at
  // index 2, so index 0 lies before it.
  const Output out = render_frames(4);
  EXPECT_EQ(status->position.load(), base::frame_max);  // held at the last frame
  EXPECT_EQ(out.left[0], 0.0f);
  EXPECT_EQ(out.left[3], 0.0f);  // at the fade-in's first frame
}

TEST_F(EngineTest, AFullTakeRingDropsAndCountsTheRest) {
  // Nothing reads the consumer end during the render, so 100 of the 150 frames fit and the other
  // 50 are counted as overruns.
  auto [producer, consumer] = base::make_spsc_ring<float>(100);
  send(EngineCommand::record(0, 1, 0, 0, std::make_unique<SampleProducer>(std::move(producer))));
  render_frames(150);
  EXPECT_EQ(status->recorded.load(), 100u);
  EXPECT_EQ(status->overruns.load(), 50u);
}

TEST_F(EngineTest, AFullCommandRingFailsTheSendAfterABoundedWait) {
  // Fills the ring exactly; no render runs in between, so the next send finds no room.
  for (std::size_t i = 0; i < command_slots; ++i) send(EngineCommand::locate(1));
  auto [producer, consumer] = base::make_spsc_ring<float>(8);
  const auto start = std::chrono::steady_clock::now();
  const auto refused = send_engine_command(
      handle, EngineCommand::set_tuner_feed(std::make_unique<SampleProducer>(std::move(producer))));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(refused.error(), "the audio thread isn't taking commands");
  // Only a lower bound is checked, as a busy machine can stretch the wait.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_TRUE(consumer.producer_gone());  // the refused command's payload was freed

  // A send waits while the audio thread catches up.
  std::thread audio([this] {
    // The ring is still full when the send below begins. The delay is well under the 250 ms the
    // refused send waited, so the render normally makes room while that send is waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    render_frames(0);
  });
  EXPECT_TRUE(send_engine_command(handle, EngineCommand::locate(2)).has_value());
  audio.join();
}

TEST_F(EngineTest, ASendThatNoRenderCanTakeFailsAtOnce) {
  struct Case {
    const char* name;
    bool engine_gone;
    bool renders_here;
    std::size_t queued;  // commands already waiting
  };
  // In both cases waiting would be pointless: either no engine is left to take commands, or the
  // thread that would render is the one that would be waiting.
  const Case cases[] = {
      {"engine gone", true, false, 0},
      {"rendered by the sending thread, ring full", false, true, command_slots},
  };
  for (const auto& c : cases) {
    auto made = new_engine(status);
    if (c.renders_here) made.handle.rendering_thread = std::this_thread::get_id();
    // Pushes directly, so the ring is filled without going through the send under test.
    for (std::size_t i = 0; i < c.queued; ++i) made.handle.commands.try_push(EngineCommand::locate(1));
    if (c.engine_gone) made.engine.reset();
    auto [producer, consumer] = base::make_spsc_ring<float>(8);
    const auto start = std::chrono::steady_clock::now();
    const auto refused = send_engine_command(
        made.handle, EngineCommand::set_tuner_feed(std::make_unique<SampleProducer>(std::move(producer))));
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error(), "the audio thread isn't taking commands") << c.name;
    // Finishing in less than `command_wait` shows that the send gave up without waiting its full
    // time.
    EXPECT_LT(waited, command_wait) << c.name;
    EXPECT_TRUE(consumer.producer_gone()) << c.name;  // the refused command's payload was freed
  }
  // The rendering thread's send goes through while the ring has room.
  handle.rendering_thread = std::this_thread::get_id();
  EXPECT_TRUE(send_engine_command(handle, EngineCommand::locate(3)).has_value());
}

TEST_F(EngineTest, EverySendFirstFreesWhatCameBack) {
  // Track 1 does not exist, so the clip list comes back at the render and sits in the return ring
  // until the next send.
  send(EngineCommand::set_track_clips(1, clip_of(samples({1.0f}))));
  render_frames(0);
  EXPECT_EQ(handle.returns.available(), 1u);
  send(EngineCommand::locate(0));
  EXPECT_EQ(handle.returns.available(), 0u);
}

TEST_F(EngineTest, AFullReturnRingLetsGoOfARingButEndsItsReader) {
  // Fill the return ring without the sends that would drain it.
  for (int round = 0; round < 2; ++round) {
    // Each clip list names an unknown track and comes straight back. Two full command rings are
    // enough to fill the return ring, as the count of `return_slots` below confirms.
    for (std::size_t i = 0; i < command_slots; ++i) {
      handle.commands.try_push(EngineCommand::set_track_clips(9, std::make_unique<ClipList>()));
    }
    render_frames(0);
  }
  auto [producer, consumer] = base::make_spsc_ring<float>(8);
  // The address is kept because the engine will let go of this ring without freeing it, once it
  // finds no room to return it.
  auto* take_ring = new SampleProducer(std::move(producer));
  handle.commands.try_push(EngineCommand::record(0, 1, 0, 0, std::unique_ptr<SampleProducer>(take_ring)));
  handle.commands.try_push(EngineCommand::stop());
  render_frames(0);
  // The reader learns that its input has ended although the producer object still exists. A writer
  // waiting for the end of a take therefore finishes even when the ring could not be returned.
  EXPECT_TRUE(consumer.producer_gone());
  EXPECT_EQ(returned().size(), return_slots);
  delete take_ring;  // let go by the engine; freed here only to keep the leak checker quiet
}

TEST_F(EngineTest, MixesClipsThroughTheirChainsWithVolumePanMuteAndSolo) {
  // A guitar track through a -20 dB chain at volume 2, and a backing panned
  // hard left.
  status->click_on.store(false);
  send(EngineCommand::add_track(new_guitar_voice(
      1, level_chain(-20.0f), clip_of(samples(std::vector<float>(4096, 1.0f))), {2.0f, 0.0f, true})));
  send(EngineCommand::add_track(
      new_audio_voice(2, clip_of(samples(std::vector<float>(4096, 0.25f))), {1.0f, -1.0f, true})));
  send(EngineCommand::play(0));
  Output out = render_frames(256);
  // The guitar gives 1.0 x 0.1 x 2 = 0.2 on both sides, as a centred pan leaves each side at unit
  // gain. Hard left raises the backing by the square root of two, to about 0.354, and gives
  // nothing on the right.
  EXPECT_NEAR(out.left[100], 0.2f + 0.25f * 1.4142135f, 1e-5);
  EXPECT_NEAR(out.right[100], 0.2f, 1e-5);
  // Soloing the guitar (the application mutes the backing) ramps the backing
  // out over one block.
  send(EngineCommand::set_track_mix(2, {1.0f, -1.0f, false}));
  out = render_frames(256, {}, 256);
  // Index 127 is the 128th of 256 frames, where the ramp has reached half, so half of the
  // backing's 0.354 is left.
  EXPECT_NEAR(out.left[127], 0.2f + 0.25f * 1.4142135f * 0.5f, 1e-5);
  EXPECT_NEAR(out.left[255], 0.2f, 1e-5);
  out = render_frames(256);
  EXPECT_THAT(out.left, ::testing::Each(FloatNear(0.2f, 1e-5)));
  EXPECT_THAT(out.right, ::testing::Each(FloatNear(0.2f, 1e-5)));
}

// Frames at which a click starts in a rendered channel: a sample after
// silence.
std::vector<std::size_t> click_starts(const std::vector<float>& channel) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < channel.size(); ++i) {
    if (channel[i] != 0.0f && (i == 0 || channel[i - 1] == 0.0f)) {
      // A click is 4800 samples long, so a zero inside it followed by sound is not taken for a new
      // start; the next start must lie further away than that.
      if (starts.empty() || i - starts.back() > 4800) starts.push_back(i);
    }
  }
  return starts;
}

TEST_F(EngineTest, CountsInAudiblyThenRecordsFromTheRecordStart) {
  // The count-in has to be heard even with the click off, while the clicks after it must not be.
  status->click_on.store(false);
  status->click_volume.store(1.0f);
  const auto normal = click_samples(click_hz, 48000);
  const auto accent = click_samples(accent_click_hz, 48000);
  std::vector<float> input(100000);
  // A repeating ramp of 1000 distinct values, so a take that starts a few frames early or late
  // begins with a different sample.
  for (std::size_t j = 0; j < input.size(); ++j) input[j] = static_cast<float>(j % 1000) * 1e-4f;
  struct Case {
    base::Frame length;               // two bars of 4
    std::vector<std::size_t> clicks;  // the nearest frame to k x length / 8, halves away from zero
  };
  // The first length divides evenly. With 96004 a beat is 12000.5 frames, so the first click after
  // the start lands on 12001. With 95997 it is 11999.625, so the second lands on 23999, from
  // 23999.25. Adding up a rounded beat length would drift away from these.
  const Case cases[] = {
      {96000, {0, 12000, 24000, 36000, 48000, 60000, 72000, 84000}},
      {96004, {0, 12001, 24001, 36002, 48002, 60003, 72003, 84004}},
      {95997, {0, 12000, 23999, 35999, 47999, 59998, 71998, 83997}},
  };
  for (const auto& c : cases) {
    const auto length = static_cast<std::size_t>(c.length);
    auto [producer, consumer] = base::make_spsc_ring<float>(200000);
    // The take from frame 50000.
    send(EngineCommand::record(8, 4, 50000, c.length, std::make_unique<SampleProducer>(std::move(producer))));
    // The take comes after the count-in, so 96004 frames of count-in leave 3996 recorded ones.
    // Blocks of 1000 put the record start 4 frames into a block in that case, which checks the
    // split within a block.
    const Output out = render_frames(100000, input, 1000);
    EXPECT_EQ(click_starts(out.left), c.clicks) << c.length;
    for (std::size_t k = 0; k < 8; ++k) {
      // With an accent period of 4, the clicks at k = 0 and k = 4 are accented, the first of each
      // bar.
      const auto& sound = k % 4 == 0 ? accent : normal;
      EXPECT_FLOAT_EQ(out.left[c.clicks[k] + 1000], sound[1000]) << c.length << " " << k;
    }
    // With the click off, the grid's clicks after the count-in are silent.
    EXPECT_THAT(std::vector<float>(out.left.begin() + static_cast<std::ptrdiff_t>(length), out.left.end()),
                ::testing::Each(0.0f))
        << c.length;
    EXPECT_EQ(status->mode.load(), 2);
    EXPECT_EQ(status->record_from.load(), 50000);
    EXPECT_EQ(status->recorded.load(), 100000u - length);
    float first = 0.0f;
    consumer.try_pop(first);
    EXPECT_EQ(first, input[length]) << c.length;  // the take's first sample is the one at the record start
    // Ends the take so the next case starts from a stopped transport. The render is needed, since
    // the stop waits in the ring until then.
    send(EngineCommand::stop());
    render_frames(0);
  }
}

TEST_F(EngineTest, FollowsAScoreGridOrThePlainClickWithItsAccents) {
  status->bpm.store(120.0f);
  status->beats.store(3);
  status->click_volume.store(0.5f);
  send(EngineCommand::play(0));
  // At 120 beats a minute a beat is 24000 frames, so 80000 frames hold four clicks. With three
  // beats to the bar the accents fall on 0 and 72000.
  Output out = render_frames(80000);
  EXPECT_THAT(click_starts(out.left), ElementsAre(0, 24000, 48000, 72000));
  const auto normal = click_samples(click_hz, 48000);
  const auto accent = click_samples(accent_click_hz, 48000);
  // Compared 1000 samples into a click, where the normal and accented sounds differ in sign; the
  // volume of 0.5 scales both.
  EXPECT_FLOAT_EQ(out.left[1000], accent[1000] * 0.5f);
  EXPECT_FLOAT_EQ(out.left[25000], normal[1000] * 0.5f);
  EXPECT_FLOAT_EQ(out.left[73000], accent[1000] * 0.5f);

  auto grid = std::make_unique<model::ClickGrid>(model::ClickGrid{
      .beats = {{0, true}, {10000, false}, {30000, true}}, .end = 40000, .after = 5000.0, .after_metre = 2});
  send(EngineCommand::set_click_grid(std::move(grid)));
  // Plays again from frame 0, so the output index equals the frame number in the expected clicks.
  send(EngineCommand::play(0));
  out = render_frames(60000);
  // The first three clicks come from the listed beats. From `end` on, the spacing of 5000 takes
  // over: 40000, 45000 and so on, with 60000 just outside the render.
  EXPECT_THAT(click_starts(out.left), ElementsAre(0, 10000, 30000, 40000, 45000, 50000, 55000));
  EXPECT_FLOAT_EQ(out.left[31000], accent[1000] * 0.5f);
  EXPECT_FLOAT_EQ(out.left[41000], accent[1000] * 0.5f);  // `end` starts a bar of two
  EXPECT_FLOAT_EQ(out.left[46000], normal[1000] * 0.5f);
  EXPECT_FLOAT_EQ(out.left[51000], accent[1000] * 0.5f);
  EXPECT_THAT(kinds(returned()), ElementsAre(ReturnKind::click_grid));
}

TEST_F(EngineTest, StoppingCutsASoundingClick) {
  send(EngineCommand::play(0));
  render_frames(100);
  send(EngineCommand::stop());
  // The click at frame 0 has 4800 samples, so 4700 of them were still to come when the stop was
  // taken.
  EXPECT_THAT(render_frames(100).left, ::testing::Each(0.0f));
}

TEST_F(EngineTest, ASilentClickStaysSilentWhenTheClickIsSwitchedOnAndTheNextIsHeard) {
  status->click_on.store(false);
  status->bpm.store(120.0f);
  send(EngineCommand::play(0));
  render_frames(100);
  status->click_on.store(true);
  // Output index i is frame 100 + i. The first 23900 values cover the rest of the click that began
  // unheard at frame 0, which must not break in halfway, and the gap up to the next beat.
  const Output out = render_frames(24100);
  EXPECT_THAT(std::vector<float>(out.left.begin(), out.left.begin() + 23900), ::testing::Each(0.0f));
  EXPECT_NE(out.left[23900], 0.0f);  // the click at frame 24000
}

TEST_F(EngineTest, LoopsOnlyLoopsOfAtLeast1024Frames) {
  std::vector<float> ramp(8192);
  // The value tells which frame is heard, so a wrong jump shows in the output.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 8192.0f;
  send(EngineCommand::add_track(new_audio_voice(1, clip_of(samples(ramp)), {})));
  status->click_on.store(false);
  status->cycle_on.store(true);
  for (base::Frame length : {base::Frame{1024}, base::Frame{1023}}) {
    status->cycle_from.store(2000);
    status->cycle_to.store(2000 + length);
    send(EngineCommand::play(2000 + length - 4));
    const Output out = render_frames(8);
    // For 1024 frames playback starts at 3020, plays up to 3023 and jumps to 2000 as the fifth
    // output. For 1023 it starts at 3019 and the fifth output is frame 3023, straight past the
    // loop's end.
    const base::Frame first_after = length == 1024 ? 2000 : 2000 + length;
    EXPECT_NEAR(out.left[3], ramp[2000 + length - 1], 1e-6) << length;
    EXPECT_NEAR(out.left[4], ramp[first_after], 1e-6) << length;
    // A jump splits the block into two runs, one on each side of it; without a jump the block
    // stays whole.
    EXPECT_EQ(engine->run_count, length == 1024 ? 2u : 1u);
  }
}

TEST_F(EngineTest, TheClickFollowsALoopJumpAndTheCountInNeverLoops) {
  status->bpm.store(120.0f);
  status->cycle_on.store(true);
  status->cycle_from.store(24000);
  status->cycle_to.store(48000);
  // Ten frames before the loop's end: the beat at its start sounds right
  // after the jump, not at the next beat past the end.
  send(EngineCommand::play(47990));
  // The loop starts on a beat, frame 24000. Ten frames play before the jump and 54 after it, which
  // gives the position 24054.
  EXPECT_THAT(click_starts(render_frames(64).left), ElementsAre(10));
  EXPECT_EQ(status->position.load(), 24054);
  // A count-in that runs across the loop's end goes straight on.
  send(EngineCommand::record(0, 1, 48100, 200, nullptr));
  // The count-in starts at 48100 - 200 = 47900 and passes the loop's end at 48000 after 100
  // frames. Recording begins 100 frames later, and the last 100 frames bring the position to
  // 48200.
  render_frames(300);
  EXPECT_EQ(status->position.load(), 48200);
  EXPECT_EQ(status->mode.load(), 2);
}

TEST_F(EngineTest, MonitorsTheInputThroughItsChainAtTheSelectedTracksMix) {
  send(EngineCommand::set_input_chain(level_chain(-20.0f)));
  send(EngineCommand::add_track(new_guitar_voice(3, nullptr, nullptr, {1.0f, 1.0f, true})));
  send(EngineCommand::select_track(3u));
  render_frames(480);  // the new chain fades in from the dry input
  status->monitor.store(true);
  const std::vector<float> input(4, 0.5f);
  Output out = render_frames(4, input);
  const Gains g = pan_law(1.0f, 1.0f);
  // The gain ramps over the block, here four frames long, so the first frame has a quarter of it.
  // The chain turns 0.5 into 0.05 beforehand.
  EXPECT_NEAR(out.right[0], 0.05f * g.right * 0.25f, 1e-6);  // ramping in from silence
  EXPECT_NEAR(out.right[3], 0.05f * g.right, 1e-6);
  EXPECT_NEAR(out.left[3], 0.0f, 1e-6);
  // Without a selected track nothing of the input is heard...
  send(EngineCommand::select_track(std::nullopt));
  // This block ramps the monitored input out and may still sound, so its output is ignored and the
  // next one is checked.
  render_frames(4, input);
  EXPECT_THAT(render_frames(4, input).right, ::testing::Each(0.0f));
  // ...and with monitoring off the chain still runs, on silence.
  status->monitor.store(false);
  send(EngineCommand::change_input_chain(tone::ChainChange::level_change(0.0f)));
  // Read before a render has taken the level change, so it is still the gain for -20 dB. A higher
  // value afterwards shows that the chain was processed although nothing was heard.
  const float before = engine->input_slot.current->level_gain;
  EXPECT_THAT(render_frames(64, std::vector<float>(64, 0.5f)).right, ::testing::Each(0.0f));
  EXPECT_GT(engine->input_slot.current->level_gain, before);
}

TEST_F(EngineTest, PassesTheInputThroughWhileMeasuringAndHoldsTheTransport) {
  send(EngineCommand::play(10));
  // Has the play command taken before measuring begins, so the position is 10 when it is held.
  render_frames(0);
  status->probe.measuring.store(true);
  status->passthrough_gain.store(0.5f);
  // The gain of 0.5 halves the ordinary samples; the NaN and the infinity come out as zero. The
  // position stays at 10 although four frames were rendered.
  const Output out = render_frames(4, {0.5f, -1.0f, std::nanf(""), INFINITY});
  EXPECT_THAT(out.left, ElementsAre(0.25f, -0.5f, 0.0f, 0.0f));
  EXPECT_EQ(out.right, out.left);
  EXPECT_EQ(status->position.load(), 10);
}

TEST_F(EngineTest, LimitsTheOutputAndWritesNonNumbersAsSilence) {
  send(
      EngineCommand::add_track(new_audio_voice(1, clip_of(samples({3.0f, -3.0f, std::nanf(""), 0.5f})), {})));
  status->click_on.store(false);
  send(EngineCommand::play(0));
  // Samples beyond full scale are held at 1.0 and -1.0 and the NaN becomes zero, while the sample
  // after it comes through undamaged.
  EXPECT_THAT(render_frames(4).left, ElementsAre(1.0f, -1.0f, 0.0f, FloatNear(0.5f, 1e-6)));
}

TEST_F(EngineTest, ABlockOfNoFramesStillTakesCommandsAndPublishes) {
  send(EngineCommand::play(777));
  render_frames(0);
  EXPECT_EQ(status->mode.load(), 3);
  EXPECT_EQ(status->position.load(), 777);
}

TEST(FloatMode, TheRenderFlushesDenormalsAndAScopeRestoresTheMode) {
  const std::uint32_t before = float_mode();
  {
    // The render leaves the changed float mode in the calling thread. This scope saves the mode
    // before the first render and puts it back at the closing brace, which the last check relies
    // on.
    ScopedFloatMode scope;
    auto made = new_engine(make_audio_status());
    float in[1] = {}, l[1] = {}, r[1] = {};
    render(*made.engine, in, l, r);
    EXPECT_EQ(float_mode() & flush_to_zero_bits, flush_to_zero_bits);
    // 1e-39 is below the smallest normal float, about 1.18e-38. The volatile keeps the compiler
    // from working out the product in advance, so the multiplication runs under the current float
    // mode.
    volatile float tiny = 1e-39f;
    EXPECT_EQ(tiny * 1.0f, 0.0f);
  }
  EXPECT_EQ(float_mode(), before);
}

}  // namespace
}  // namespace vantrel::engine
