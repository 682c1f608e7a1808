// The shared-mode route's callbacks never allocate, free, lock or wait,
// whatever happens around them. They run here on the scripted host (the
// real-time sanitizer would also flag libjack's own calls on a real server).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "devices/route_fixtures.hpp"
#include "devices/sound.hpp"
#include "engine/engine_messages.hpp"
#include "support/allocation_counter.hpp"
#include "support/heavy_chain.hpp"

namespace vantrel::devices {
namespace {

using platform::SampleFormat;
using platform::StreamConfig;

// One way of disturbing the callbacks. The defaults are an ordinary stereo float route with 128
// frames a period, so each entry of the table names only what differs.
struct Scenario {
  std::string name;
  StreamConfig input{2, 48000, SampleFormat::f32};
  std::uint16_t output_channels = 2;
  std::function<void(Sound&, engine::AudioStatus&)> before = nullptr;  // off the audio threads
  std::size_t input_frames = 128;                                      // a period, 0: the input stays silent
};

class RouteCallbacks : public ::testing::TestWithParam<Scenario> {};

TEST_P(RouteCallbacks, NeverAllocate) {
  const Scenario& s = GetParam();
  engine::ScopedFloatMode float_mode;
  platform::ScriptedAudioHost host =
      scripted_host(s.input, StreamConfig{s.output_channels, 48000, SampleFormat::f32});
  auto status = engine::make_audio_status();
  // With monitoring on, the input is to be heard through its chain, so the chain's work falls
  // within the counted part.
  status->monitor.store(true);
  auto sound = open_sound(Config{"Mic", 1, "Speakers", 128}, status, layers_on(host));
  ASSERT_TRUE(sound.has_value()) << sound.error();
  // The chain is built and sent before the guard exists. Only taking it over happens within the
  // counted periods.
  ASSERT_TRUE(
      send_engine_command(sound->handle, engine::EngineCommand::set_input_chain(testing::heavy_chain())));
  // Commands and changed settings are queued here, off the callbacks, and the first periods below
  // have to deal with them.
  if (s.before) s.before(*sound, *status);

  const std::size_t channels = s.input.channels;
  // The buffers for both sample formats are made before the guard, since their own allocations
  // would otherwise be counted.
  std::vector<float> f32(s.input_frames * channels, 0.25f);
  std::vector<std::int16_t> i16(s.input_frames * channels, 8192);
  std::vector<float> out(128 * s.output_channels);
  // Counting starts here and has to stay below all the set-up.
  testing::AllocationGuard guard;
  for (int period = 0; period < 200; ++period) {
    if (s.input_frames > 0) {
      // The host is handed samples of the type its input was scripted with. The table uses only
      // i16 and f32.
      if (s.input.format == SampleFormat::i16) {
        host.deliver(std::span<const std::int16_t>(i16));
      } else {
        host.deliver(std::span<const float>(f32));
      }
    }
    host.pull(out);
  }
  // Frees count as much as allocations: a replaced chain that was destroyed inside a callback
  // would show up only in the second number.
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
}

// The odd frame counts follow from the rates. 128 frames at 48000 Hz last as long as 117.6 at
// 44100 Hz, hence 118. Delivering 13000 while 128 are taken overfills the ring, and 0 delivers
// nothing at all.
INSTANTIATE_TEST_SUITE_P(
    Table, RouteCallbacks,
    ::testing::Values(
        Scenario{.name = "StartAndTheHandOver"},
        Scenario{.name = "Stop",
                 .before =
                     [](Sound& sound, auto&) {
                       ASSERT_TRUE(send_engine_command(sound.handle, engine::EngineCommand::play(0)));
                       ASSERT_TRUE(send_engine_command(sound.handle, engine::EngineCommand::stop()));
                     }},
        Scenario{.name = "ChainSwap",
                 .before =
                     [](Sound& sound, auto&) {
                       // The second chain replaces the one that the test body has already sent, so
                       // there is an old chain to get rid of while the callbacks run.
                       ASSERT_TRUE(send_engine_command(
                           sound.handle, engine::EngineCommand::set_input_chain(testing::heavy_chain())));
                     }},
        Scenario{.name = "ChannelChangedPastTheLast",
                 .before = [](auto&, engine::AudioStatus& s) { s.input_channel.store(40); }},
        Scenario{.name = "Probe",
                 .before =
                     [](auto&, engine::AudioStatus& s) {
                       s.probe.measuring.store(true);
                       s.probe.burst_request.store(true);
                       s.probe.stage.store(2);
                     }},
        Scenario{.name = "OverflowingRing", .input_frames = 13000},
        Scenario{.name = "EmptyRing", .input_frames = 0},
        Scenario{.name = "ResampledInput", .input = {2, 44100, SampleFormat::f32}, .input_frames = 118},
        Scenario{.name = "IntegerInput", .input = {2, 48000, SampleFormat::i16}},
        Scenario{
            .name = "ManyChannelsInAndOut", .input = {18, 48000, SampleFormat::f32}, .output_channels = 6},
        Scenario{.name = "MonoOutput", .output_channels = 1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantrel::devices
