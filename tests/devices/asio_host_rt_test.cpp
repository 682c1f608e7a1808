// The pro-driver callback's real-time contract: over every scenario of a
// running sound it neither allocates nor frees (and under the real-time
// sanitizer neither locks nor waits).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "devices/asio_host.hpp"
#include "devices/exclusive_output.hpp"
#include "engine/float_mode.hpp"
#include "platform/scripted_pro_driver.hpp"
#include "support/allocation_counter.hpp"

namespace vantrel::devices {
namespace {

// One way to run the driver: script shapes the scripted driver before it starts, and during
// changes the engine or its status between the first buffer switch and the counted ones.
struct Scenario {
  std::string name;
  std::function<void(platform::ProDriverScript&)> script;
  std::function<void(engine::AudioStatus&, engine::EngineHandle&)> during;
  std::size_t ring = 0;  // places of an exclusive ring; 0: none
  std::uint64_t buffer = 256;
};

// Both channels share one vector. At 256 frames a switch, the twenty counted rounds play 5120
// samples, so the clip of 20000 doesn't run out under them.
std::unique_ptr<engine::ClipList> sine_clips() {
  std::vector<float> wave(20000);
  for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  auto shared = std::make_shared<const std::vector<float>>(std::move(wave));
  return std::make_unique<engine::ClipList>(engine::ClipList{{.samples = shared,
                                                              .start = 0,
                                                              .length = 20000,
                                                              .offset = 0,
                                                              .fade_in = 0,
                                                              .fade_out = 0,
                                                              .right_samples = shared}});
}

TEST(AsioHostRealTime, TheBufferSwitchNeverAllocates) {
  using C = engine::EngineCommand;
  const std::vector<Scenario> cases{
      {"plain", [](auto&) {}, [](auto&, auto&) {}},
      {"playing a track", [](auto&) {},
       [](auto&, auto& handle) {
         // A failed ASSERT returns from this lambda only; the rounds in the test body still run.
         ASSERT_TRUE(send_engine_command(handle, C::add_track(engine::new_audio_voice(1, sine_clips(), {}))));
         ASSERT_TRUE(send_engine_command(handle, C::play(0)));
       }},
      {"probe measuring over a cable", [](auto& s) { s.cable_delay = 300; },
       [](auto& status, auto&) {
         status.probe.measuring.store(true);
         status.probe.burst_request.store(true);
         status.probe.stage.store(1);
       }},
      {"channel change past the inputs", [](auto& s) { s.inputs = 20; },
       [](auto& status, auto&) { status.input_channel.store(30); }},
      {"24-bit and 16-bit buffers",
       [](auto& s) { s.input_type = platform::pro_int24, s.output_type = platform::pro_int16; },
       [](auto&, auto&) {}},
      {"an exclusive ring with room", [](auto&) {}, [](auto&, auto&) {}, 24000},
      {"an overflowing exclusive ring", [](auto&) {}, [](auto&, auto&) {}, 100},
      {"a buffer longer than a render block", [](auto& s) { s.granularity = 1; }, [](auto&, auto&) {}, 0,
       2500},
  };
  for (const Scenario& c : cases) {
    SCOPED_TRACE(c.name);
    engine::ScopedFloatMode float_mode;
    platform::ProDriverRig rig;
    c.script(rig.script);
    // Set after the script, so it holds for every case; 4096 leaves room for the 2500 frames that
    // the last case asks for.
    rig.script.max_size = 4096;
    auto status = engine::make_audio_status();
    auto made = engine::new_engine(status);
    std::optional<base::RingProducer<float>> producer;
    // Declared outside the block below so that the reading end lives through the rounds. Nothing
    // reads from it, so the ring only fills: 21 switches of 256 frames come to 5376, or 10752
    // floats in stereo, which fit in 24000 places but not in 100.
    base::RingConsumer<float> consumer;
    if (c.ring) {
      auto [p, q] = base::make_spsc_ring<float>(c.ring);
      producer = std::move(p);
      consumer = std::move(q);
    }
    const auto registry = rig.registry("Scripted");
    auto started =
        start_asio("Scripted", 0, c.buffer, status, std::move(made.engine), std::move(producer), registry);
    ASSERT_TRUE(started) << started.error();
    rig.live->buffer_switch();  // the first switch settles the engine's buffers
    // Runs before any guard exists, so building a voice and its clips may allocate; the counted
    // rounds then meet its effects.
    c.during(*status, made.handle);
    for (int round = 0; round < 20; ++round) {
      // A new guard each round keeps the counts to a single switch, so a failure belongs to that
      // round. The argument alternates, giving ten rounds to each of its values.
      testing::AllocationGuard guard;
      rig.live->buffer_switch(round % 2 == 1);
      EXPECT_EQ(guard.allocations(), 0u);
      EXPECT_EQ(guard.frees(), 0u);
    }
    stop_asio(std::move(started->context));
  }
}

// Runs sixteen combinations of format, channel count and driver ending, each with a ring, status
// and reader of its own so that dropouts count from zero.
TEST(ExclusiveOutputRealTime, APeriodNeverAllocates) {
  // Priming, steered playing, a dry ring (while the driver runs, and after it
  // has stopped) and every format, mono and stereo.
  for (const auto format :
       {ExclusiveFormat::float32, ExclusiveFormat::int32, ExclusiveFormat::int24, ExclusiveFormat::int16}) {
    for (const std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{2}}) {
      for (const bool driver_stops : {false, true}) {
        auto [producer, consumer] = base::make_spsc_ring<float>(exclusive_ring_floats);
        auto status = engine::make_audio_status();
        RingReader reader{.ring = std::move(consumer), .fill = 160.0, .target = 160.0};
        const ExclusiveStream stream{
            .endpoint = nullptr, .frames = 144, .channels = channels, .format = format};
        // Sized for the largest period: 144 frames of two channels at 4 bytes, 1152 bytes. The
        // smaller formats and mono need less.
        std::vector<std::byte> out(144 * 8);
        // At two floats a frame this is 150 frames a turn against periods of 144, so the ring
        // gains about 6 frames a turn while it is fed, and the last ten turns have to use up what
        // is left before it runs dry.
        const std::vector<float> block(2 * 150, 0.1f);
        for (int turn = 0; turn < 40; ++turn) {
          // Dropping the producer comes before the guard, so whatever that frees isn't charged to
          // the period.
          if (turn == 30 && driver_stops) producer = {};
          testing::AllocationGuard guard;
          if (turn < 30) producer.try_push(block.data(), block.size());
          render_exclusive_period(reader, stream, *status, out);
          EXPECT_EQ(guard.allocations(), 0u);
          EXPECT_EQ(guard.frees(), 0u);
        }
        // The dry stretch at the end counts as one dropout, however many periods it lasts. With
        // the producer gone, the same silence is the end of the stream and counts as none.
        EXPECT_EQ(status->dropouts.load(), driver_stops ? 0u : 1u);
      }
    }
  }
}

}  // namespace
}  // namespace vantrel::devices
