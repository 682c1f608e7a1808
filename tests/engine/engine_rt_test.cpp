// The engine's real-time contract: whatever the commands, ring states and
// block sizes, a render neither allocates nor frees (and, in the real-time
// sanitizer build, neither locks nor waits).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "engine/float_mode.hpp"
#include "engine/latency_probe.hpp"
#include "engine/tuner.hpp"
#include "support/allocation_counter.hpp"
#include "support/heavy_chain.hpp"

namespace vantrel::engine {
namespace {

using testing::heavy_chain;

// Builds a list of one clip whose left and right channels share the same buffer, with a sine of
// peak 0.3 as its content. The shared pointers keep the buffer alive for as long as the clip list
// holds them.
std::unique_ptr<ClipList> sine_clips(base::Frame start, base::Frame length) {
  std::vector<float> wave(static_cast<std::size_t>(length));
  for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  auto shared = std::make_shared<const std::vector<float>>(std::move(wave));
  return std::make_unique<ClipList>(ClipList{{.samples = shared,
                                              .start = start,
                                              .length = length,
                                              .offset = start,
                                              .fade_in = 100,
                                              .fade_out = 100,
                                              .right_samples = shared}});
}

// The consumer end is parked in `readers` and no scenario pops from it, so a small ring stays full
// once it has filled. The returned producer end is what goes to the engine inside a command.
std::unique_ptr<SampleProducer> ring_of(std::size_t capacity,
                                        std::vector<base::RingConsumer<float>>& readers) {
  auto [producer, consumer] = base::make_spsc_ring<float>(capacity);
  readers.push_back(std::move(consumer));
  return std::make_unique<SampleProducer>(std::move(producer));
}

// A playing engine with a guitar track, a backing, a monitored input chain,
// the tuner fed and the click on.
struct World {
  // The commands wait in the ring until the render at the end takes them, so a scenario starts
  // with tracks 1 and 2 playing at frame 256. The first render happens here, outside an allocation
  // guard made after the World.
  World() : status(make_audio_status()) {
    auto made = new_engine(status);
    engine = std::move(made.engine);
    handle = std::move(made.handle);
    status->monitor.store(true);
    send(EngineCommand::add_track(new_guitar_voice(1, heavy_chain(), sine_clips(0, 20000), {})));
    send(EngineCommand::add_track(new_audio_voice(2, sine_clips(500, 20000), {0.8f, -0.3f, true})));
    send(EngineCommand::set_input_chain(heavy_chain()));
    send(EngineCommand::select_track(1u));
    send(EngineCommand::set_tuner_feed(ring_of(tuner_feed_capacity, readers)));
    send(EngineCommand::play(0));
    render_block(256);
  }
  // The order matters: once the engine is gone nothing more can enter the return ring, so the
  // drain leaves nothing behind. The rings in `let_go` were not freed by that drain and are
  // deleted last.
  ~World() {
    engine.reset();
    drain_engine_returns(handle);
    for (SampleProducer* ring : let_go) delete ring;
  }

  // ASSERT macros need a function returning void, so the constructor reaches them through this
  // helper. A failure leaves only `send`; the caller goes on.
  void send(EngineCommand command) { ASSERT_TRUE(send_engine_command(handle, command).has_value()); }

  // `n` must not exceed 1024, the size of the buffers. They are allocated with the World, so
  // rendering under a guard adds no allocation of the test's own.
  void render_block(std::size_t n) {
    render(*engine, std::span(input.data(), n), std::span(left.data(), n), std::span(right.data(), n));
  }

  // Declared first, so the float mode is in place before the engine is built and is restored after
  // the other members are destroyed.
  ScopedFloatMode float_mode;
  std::shared_ptr<AudioStatus> status;
  std::unique_ptr<Engine> engine;
  EngineHandle handle;
  std::vector<base::RingConsumer<float>> readers;
  std::vector<SampleProducer*> let_go;  // handed to a full return ring, freed here
  std::vector<float> input = std::vector<float>(1024, 0.1f);
  std::vector<float> left = std::vector<float>(1024);
  std::vector<float> right = std::vector<float>(1024);
};

struct Scenario {
  std::string name;
  std::function<void(World&)> setup;
};

// The setups only queue commands or store settings, apart from those that render as part of
// reaching their state. The queued commands are taken by the caller's next render.
std::vector<Scenario> scenarios() {
  using C = EngineCommand;
  return {
      {"AddTrack",
       [](World& w) {
         // Track 3 is new, while track 1 already exists, so the second command also makes the
         // engine hand a replaced voice back.
         w.send(C::add_track(new_guitar_voice(3, heavy_chain(), sine_clips(0, 5000), {})));
         w.send(C::add_track(new_audio_voice(1, sine_clips(0, 5000), {})));  // replaces
       }},
      {"RemoveTrack", [](World& w) { w.send(C::remove_track(1)); }},
      {"SetTrackChain and its crossfade's end",
       [](World& w) { w.send(C::set_track_chain(1, heavy_chain())); }},
      {"SetTrackChain twice",
       [](World& w) {
         // Both changes are taken by the same render, so the second one arrives while the
         // crossfade of the first is still pending, and it also covers a null chain.
         w.send(C::set_track_chain(1, heavy_chain()));
         w.send(C::set_track_chain(1, nullptr));
       }},
      {"ChangeTrackChain",
       [](World& w) {
         w.send(C::change_track_chain(1, tone::ChainChange::value_change(0, 0, 0.5f)));
         w.send(C::change_track_chain(1, tone::ChainChange::on_change(1, false)));
         w.send(C::change_track_chain(1, tone::ChainChange::level_change(-12.0f)));
       }},
      {"SetTrackClips", [](World& w) { w.send(C::set_track_clips(2, sine_clips(0, 3000))); }},
      {"SetTrackMix",
       [](World& w) {
         w.send(C::set_track_mix(2, {2.0f, 1.0f, false}));
       }},
      {"SetInputChain", [](World& w) { w.send(C::set_input_chain(heavy_chain())); }},
      {"ChangeInputChain",
       [](World& w) { w.send(C::change_input_chain(tone::ChainChange::on_change(0, false))); }},
      {"SelectTrack", [](World& w) { w.send(C::select_track(std::nullopt)); }},
      {"ClearTracks", [](World& w) { w.send(C::clear_tracks()); }},
      {"Record with a count-in",
       [](World& w) { w.send(C::record(4, 4, 2000, 1500, ring_of(384000, w.readers))); }},
      {"Record over a take",
       [](World& w) {
         // The second record meets the first take still open, so the first ring has to travel back
         // through the return ring.
         w.send(C::record(0, 4, 0, 0, ring_of(384000, w.readers)));
         w.send(C::record(0, 4, 0, 0, ring_of(384000, w.readers)));
       }},
      {"SetClickGrid",
       [](World& w) {
         // Playback stands at frame 256 and the test renders 6144 frames, so the beats at 300 and
         // 900, the grid's end at 1200 and the spacing after it are all reached.
         w.send(C::set_click_grid(std::make_unique<model::ClickGrid>(model::ClickGrid{
             .beats = {{0, true}, {300, false}, {900, false}}, .end = 1200, .after = 333.0})));
       }},
      {"Play", [](World& w) { w.send(C::play(100)); }},
      {"Stop",
       [](World& w) {
         // The stop ends a take that owns a ring, so the ring is handed back during the render.
         w.send(C::record(0, 4, 0, 0, ring_of(1000, w.readers)));
         w.send(C::stop());
       }},
      {"Locate",
       [](World& w) {
         // Locate moves only a stopped transport, so the stop has to come first.
         w.send(C::stop());
         w.send(C::locate(-5000));
       }},
      {"SetTunerFeed", [](World& w) { w.send(C::set_tuner_feed(ring_of(100, w.readers))); }},
      {"a full tuner ring", [](World& w) { w.send(C::set_tuner_feed(ring_of(10, w.readers))); }},
      {"a full take ring", [](World& w) { w.send(C::record(0, 4, 0, 0, ring_of(10, w.readers))); }},
      {"a full command ring",
       [](World& w) {
         // Pushes directly because `send` would wait on a full ring. The mix command carries no
         // object, so the rejected last push has nothing to lose.
         while (w.handle.commands.try_push(C::set_track_mix(1, {}))) {
         }
       }},
      {"a full return ring",
       [](World& w) {
         // No track 77 exists, so each clip list goes straight to the return ring; two command
         // rings' worth fill it. `send` would drain the returns first, so the pushes bypass it.
         for (int round = 0; round < 2; ++round) {
           for (std::size_t i = 0; i < command_slots; ++i) {
             w.handle.commands.try_push(C::set_track_clips(77, std::make_unique<ClipList>()));
           }
           w.render_block(0);
         }
         auto ring = ring_of(1000, w.readers);
         // The raw pointer is saved before the move: with the return ring full, the engine lets go
         // of this ring without freeing it, and the World's destructor deletes it.
         w.let_go.push_back(ring.get());
         w.handle.commands.try_push(C::record(0, 4, 0, 0, std::move(ring)));
         w.handle.commands.try_push(C::stop());
       }},
      {"loop wrap",
       [](World& w) {
         // The loop is 1024 frames long, the shortest that loops. Playback from 2000 meets its end
         // after 24 frames, inside the first 1023-frame block.
         w.status->cycle_from.store(1000);
         w.status->cycle_to.store(2024);
         w.status->cycle_on.store(true);
         w.send(C::play(2000));
       }},
      {"measuring",
       [](World& w) {
         w.status->passthrough_gain.store(2.0f);
         w.status->probe.measuring.store(true);
       }},
      {"silence skip",
       [](World& w) {
         // With monitoring off, the transport stopped and zeros as input, 480 blocks of 1024
         // frames let 491520 silent frames pass before the guard exists.
         w.send(C::stop());
         w.status->monitor.store(false);
         std::fill(w.input.begin(), w.input.end(), 0.0f);
         for (int i = 0; i < 480; ++i) w.render_block(1024);
       }},
  };
}

TEST(EngineRealtime, NoScenarioAllocatesOrFreesAtAnyBlockSize) {
  const std::size_t block_sizes[] = {0, 1, 1023, 1024};
  for (const auto& scenario : scenarios()) {
    World world;
    scenario.setup(world);
    // Made after the setup, so building the commands is not counted. The first block has no frames
    // and still takes the queued commands; three rounds make 6144 frames, enough for a 480-frame
    // crossfade to end under the guard.
    testing::AllocationGuard guard;
    for (int round = 0; round < 3; ++round) {
      for (std::size_t n : block_sizes) world.render_block(n);
    }
    EXPECT_EQ(guard.allocations(), 0u) << scenario.name;
    EXPECT_EQ(guard.frees(), 0u) << scenario.name;
  }
}

TEST(EngineRealtime, EveryObjectBuiltIsFreedOnceItComesBack) {
  { World warm_up; }  // the factory set and the chains' shared impulses are read once per process
  testing::AllocationGuard guard;
  {
    World world;
    // One World goes through the scenarios in turn, so each setup starts from the state the
    // previous one left, including replaced tracks and open takes.
    for (const auto& scenario : scenarios()) {
      if (scenario.name == "a full return ring") continue;  // lets go of objects by design
      scenario.setup(world);
      // Measuring holds the transport, so it is cleared before the renders to let the scenario's
      // commands play out normally.
      world.status->probe.measuring.store(false);
      for (std::size_t n : {1024, 1024}) world.render_block(n);
    }
  }
  // Read after the inner scope has closed: the World and the scenario list are gone by then, so an
  // object still missing shows up as more allocations than frees.
  EXPECT_EQ(guard.allocations(), guard.frees());
}

TEST(ProbeRealtime, CapturesAndComparesWithoutAllocating) {
  auto status = make_audio_status();
  auto detector = new_probe_detector();
  ProbeState& probe = status->probe;
  ProbeBurst burst;
  // A circular delay line standing in for the cable between output and input. What is written at n
  // + 300 is read 300 samples later.
  std::vector<float> line(4096, 0.0f);
  testing::AllocationGuard guard;
  for (float tolerance : {0.0f, 0.05f}) {
    probe.threshold.store(0.01f);
    probe.tolerance.store(tolerance);
    probe.stage.store(2);
    probe.burst_request.store(true);
    for (std::size_t n = 0; n < 4096; ++n) {
      const float out = burst.next(probe);
      line[(n + 300) % line.size()] = out;
      // Reading at n + 3796 is reading 300 slots back modulo 4096, which holds the burst from 600
      // samples ago. The pass with a tolerance therefore gets a second copy at 0.6 of the level,
      // the pass without one a single clean copy.
      probe_sample(*detector, probe,
                   line[n] + (tolerance > 0.0f ? 0.6f * line[(n + 3796) % line.size()] : 0.0f));
    }
    EXPECT_EQ(probe.stage.load(), 3) << tolerance;
    // Stage 0 is shown to the detector for one sample between the passes, so the second pass
    // starts from stage 2 afresh.
    probe.stage.store(0);
    probe_sample(*detector, probe, 0.0f);
  }
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
}

}  // namespace
}  // namespace vantrel::engine
