/*
 * Drives the shared-mode route on a scripted host, which opens, starts or refuses streams as told
 * and lets a test call the audio callbacks by hand. The refusal table checks which text reaches
 * the caller and that a failed opening leaves no stream and no rate behind. The later tests
 * deliver input periods and pull output periods in a chosen order, then read the shared audio
 * status for held frames, dropouts and peaks. Input passes through the ring to the output, which
 * stays silent until enough is held.
 */
#include "devices/portable_route.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "devices/route_fixtures.hpp"
#include "devices/sound.hpp"

namespace vantrel::devices {
namespace {

using platform::AttemptFailures;
using platform::SampleFormat;
using platform::ScriptedAudioHost;
using platform::StreamConfig;

// One way for the opening to fail. `script` may change the host, the wanted configuration or both
// before the sound is opened, and `message` is the whole text expected.
struct Refusal {
  std::string name;
  std::function<void(ScriptedAudioHost&, Config&)> script;
  std::string message;
};

class PortableRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(PortableRefusals, LeaveNothingOpenAndNoRate) {
  ScriptedAudioHost host = scripted_host();
  Config config{"Mic", 0, "Speakers", 128};
  // Has to run before the opening, which reads both the host and the configuration.
  GetParam().script(host, config);
  auto status = engine::make_audio_status();
  auto opened = open_sound(config, status, layers_on(host));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), GetParam().message);
  EXPECT_EQ(host.open_streams(), 0u);
  // A rate of 0 stands for no running input, so a failed opening must not leave one behind.
  EXPECT_EQ(status->input_rate.load(), 0u);
  // The wanted channel is kept even though the opening failed. The case with channel 2 of a
  // 2-channel input shows it.
  EXPECT_EQ(status->input_channel.load(), config.channel);
}

const StreamConfig stereo{2, 48000, SampleFormat::f32};

// In the scripted host the first listed device is "Mic" and the second is "Speakers". Names must
// match exactly, so another case or a trailing space already counts as not connected, and a name
// is looked up only among devices of its own direction.
INSTANTIATE_TEST_SUITE_P(
    Table, PortableRefusals,
    ::testing::Values(
        Refusal{"NoInputOfThatName", [](auto&, Config& c) { c.input = "mic"; },
                "the input device isn't connected"},
        Refusal{"NoOutputOfThatName", [](auto&, Config& c) { c.output = "Speakers "; },
                "the output device isn't connected"},
        Refusal{"AnOutputIsNoInput", [](auto&, Config& c) { c.input = "Speakers"; },
                "the input device isn't connected"},
        Refusal{"UnreadableNameIsSkipped", [](ScriptedAudioHost& h, auto&) { h.listed[0].name.reset(); },
                "the input device isn't connected"},
        Refusal{"ListingFails", [](ScriptedAudioHost& h, auto&) { h.listing_error = "the server is gone"; },
                "the server is gone"},
        Refusal{"InputConfigUnreadable",
                [](ScriptedAudioHost& h, auto&) { h.listed[0].config = base::fail("no format"); },
                "no format"},
        Refusal{"ChannelEqualToTheCount", [](auto&, Config& c) { c.channel = 2; },
                "the input has 2 channels"},
        Refusal{"InputRateZero",
                [](ScriptedAudioHost& h, auto&) {
                  h.listed[0].config = StreamConfig{2, 0, SampleFormat::f32};
                },
                "the input has a rate of 0 Hz"},
        Refusal{"OutputConfigUnreadable",
                [](ScriptedAudioHost& h, auto&) { h.listed[1].config = base::fail("no mix format"); },
                "no mix format"},
        Refusal{"OutputWithoutChannels",
                [](ScriptedAudioHost& h, auto&) {
                  h.listed[1].config = StreamConfig{0, 48000, SampleFormat::f32};
                },
                "the output has 0 channels"},
        Refusal{"InputFormatI24",
                [](ScriptedAudioHost& h, auto&) {
                  // Integer input is taken as i16 and i32, but 24-bit samples are refused with the
                  // format named.
                  h.listed[0].config = StreamConfig{2, 48000, SampleFormat::i24};
                },
                "unsupported input sample format I24"},
        Refusal{"InputFormatDsd",
                [](ScriptedAudioHost& h, auto&) {
                  h.listed[0].config = StreamConfig{2, 48000, SampleFormat::dsd_u16};
                },
                "unsupported input sample format DsdU16"},
        Refusal{"BothInputBuildsFail",
                [](ScriptedAudioHost& h, auto&) {
                  // One entry for each attempt: the first refuses the fixed period, the second the
                  // system's own. The caller gets the text of the last attempt.
                  h.input_open_failures = {"fixed refused", "own refused"};
                },
                "own refused"},
        Refusal{"BothOutputBuildsFail",
                [](ScriptedAudioHost& h, auto&) {
                  h.output_open_failures = {"fixed refused", "own refused"};
                },
                "own refused"},
        Refusal{"FirstFailsAtPlayingAfterTheHandOver",
                [](ScriptedAudioHost& h, auto&) { h.output_start_failures = {"device lost"}; },
                "the sound couldn't start"},
        Refusal{"BothFailAtPlaying",
                [](ScriptedAudioHost& h, auto&) {
                  // A failure at starting gives the caller this general text, unlike a failure at
                  // opening, whose own text is passed on. The host's reason goes to the log
                  // instead.
                  h.input_start_failures = {"device lost", "device lost"};
                },
                "the sound couldn't start"}),
    [](const auto& info) { return info.param.name; });

TEST(PortableRoute, AFailedPlayKeepsItsTextAndLogsTheLayersCause) {
  CapturedLog& log = CapturedLog::installed();
  // Drops what earlier tests logged, as the log below is compared as a whole.
  log.take();
  ScriptedAudioHost host = scripted_host();
  host.output_start_failures = {"the device vanished"};
  auto status = engine::make_audio_status();
  std::unique_ptr<engine::Engine> engine = engine::new_engine(status).engine;
  const auto listed = host.devices();
  // Calls the inner step directly, because `open_sound` replaces its error by a general text. The
  // engine is passed as a variable of the caller's so that the test can see whether it was taken.
  auto played = start_portable_streams(host, *find_device(host, listed, "Mic", DeviceKind::input),
                                       *find_device(host, listed, "Speakers", DeviceKind::output),
                                       StreamConfig{2, 48000, SampleFormat::f32}, 2, 128, status, engine);
  ASSERT_FALSE(played.has_value());
  EXPECT_EQ(played.error(), "Stream command channel closed");
  // A caller can't try again with the same engine after this: it was handed over before the start
  // failed.
  EXPECT_EQ(engine, nullptr);  // gone with the output stream
  EXPECT_EQ(host.open_streams(), 0u);
  EXPECT_THAT(log.take(), ::testing::ElementsAre(
                              "WARN vtrl_device::portable the streams couldn't start: the device vanished"));
}

TEST(PortableRoute, StreamErrorsAreLoggedAtWarnAndChangeNothing) {
  CapturedLog& log = CapturedLog::installed();
  ScriptedAudioHost host = scripted_host();
  auto status = engine::make_audio_status();
  auto sound = open_sound(Config{"Mic", 0, "Speakers", 128}, status, layers_on(host));
  ASSERT_TRUE(sound.has_value());
  // Emptied after the opening, so that only the two reported errors are compared.
  log.take();
  host.report_error(platform::Direction::input, "capture stalled");
  host.report_error(platform::Direction::output, "playback stalled");
  EXPECT_THAT(log.take(),
              ::testing::ElementsAre("WARN vtrl_device::portable input error: capture stalled",
                                     "WARN vtrl_device::portable output error: playback stalled"));
  // An error reported by a running stream closes nothing and starts nothing again. Both streams
  // and the rate stay as they were.
  EXPECT_EQ(host.open_streams(), 2u);
  EXPECT_EQ(status->input_rate.load(), 48000u);
}

TEST(PortableRoute, FixedPeriodFirstThenTheSystemsOwn) {
  struct Case {
    AttemptFailures input_failures;
    std::optional<std::uint64_t> buffer;
  };
  // With no failure the fixed 256 frames are used and reported. With one failure the second
  // attempt succeeds and the buffer is empty, since the system chose the period.
  for (const Case& c : {Case{{}, 256}, Case{{"period refused"}, std::nullopt}}) {
    ScriptedAudioHost host = scripted_host();
    host.input_open_failures = c.input_failures;
    auto sound = open_sound(Config{"Mic", 1, "Speakers", 256}, engine::make_audio_status(), layers_on(host));
    ASSERT_TRUE(sound.has_value()) << sound.error();
    EXPECT_EQ(sound->buffer, c.buffer);
    EXPECT_EQ(sound->path, "WASAPI");
    EXPECT_FALSE(sound->reported_ms.has_value());
    // The fixed period is asked for first in both cases.
    EXPECT_EQ(host.input_requests.front().period, std::optional<std::uint32_t>(256));
    // Without a failure there is just the one request, and first and last are the same. After a
    // failure the last one leaves the period open.
    EXPECT_EQ(host.input_requests.back().period,
              c.input_failures.empty() ? std::optional<std::uint32_t>(256) : std::nullopt);
    EXPECT_EQ(host.output_requests.back().rate, 48000u);
    EXPECT_EQ(host.output_requests.back().format, SampleFormat::f32);
  }
}

// Runs the route's callbacks by hand through the scripted host.
struct Running {
  // Opens a sound with "Speakers" at 128 frames and keeps all that it needs alive together.
  explicit Running(StreamConfig input = stereo, StreamConfig output = stereo, std::uint64_t channel = 0)
      : host(scripted_host(input, output)), status(passing_status()) {
    auto opened = open_sound(Config{"Mic", channel, "Speakers", 128}, status, layers_on(host));
    // A constructor can't use the fatal assertions, which return early. The failure is noted here,
    // and the check below keeps the missing sound from being moved.
    EXPECT_TRUE(opened.has_value()) << opened.error();
    if (opened) sound = std::move(*opened);
  }

  void deliver(const std::vector<float>& samples) {
    // A fatal assertion here leaves only this helper. The calling test goes on.
    ASSERT_TRUE(host.deliver(std::span<const float>(samples)));
  }
  std::vector<float> pull(std::size_t frames, std::size_t channels = 2) {
    // Filled with 9 so that a sample the callback failed to write can't pass for silence.
    std::vector<float> out(frames * channels, 9.0f);
    EXPECT_TRUE(host.pull(out));
    return out;
  }
  // Takes the first sample of each frame. The frames are interleaved, so the step is the channel
  // count.
  std::vector<float> left_of(const std::vector<float>& out, std::size_t channels = 2) {
    std::vector<float> left;
    for (std::size_t i = 0; i < out.size(); i += channels) left.push_back(out[i]);
    return left;
  }

  // The order of the members matters. The float mode is set before anything else exists and is
  // restored last, and the sound is destroyed before the host that its streams came from.
  engine::ScopedFloatMode float_mode;
  ScriptedAudioHost host;
  std::shared_ptr<engine::AudioStatus> status;
  Sound sound;
};

TEST(PortableRoute, PrimesThenPlaysTheSelectedChannelUnchanged) {
  Running r(stereo, stereo, 1);
  EXPECT_EQ(r.status->input_rate.load(), 48000u);
  EXPECT_EQ(r.status->channel_count.load(), 2u);
  // In these numbered frames, frame f of channel k holds (f + 1) / 1000 + 0.1 × k. Each sample
  // thus tells its place and its channel.
  r.deliver(numbered_frames(128, 2));
  // 128 < 128 + 64: still priming, silence, nothing read.
  EXPECT_THAT(r.pull(128), ::testing::Each(0.0f));
  EXPECT_EQ(r.status->held_frames.load(), 128u);
  EXPECT_EQ(r.status->out_period.load(), 128u);
  // Now 256 frames are held, over the 192 needed, so the next pull plays. It must begin with frame
  // 0 of the first delivery, not with the newest one.
  r.deliver(numbered_frames(128, 2, 128));
  const std::vector<float> left = r.left_of(r.pull(128));
  // The 0.1 belongs to channel 1, the one selected. Frame 0 reads 0.101 and frame 127 reads 0.228.
  for (std::size_t f = 0; f < 128; ++f) ASSERT_FLOAT_EQ(left[f], (f + 1) / 1000.0f + 0.1f) << f;
  EXPECT_EQ(r.status->in_period.load(), 128u);
  EXPECT_EQ(r.status->dropouts.load(), 0u);
}

TEST(PortableRoute, EmptyRingCountsOneDropoutAndPrimesAgain) {
  Running r;
  r.deliver(numbered_frames(128, 2));
  r.deliver(numbered_frames(128, 2));
  // 256 frames are past the 192 that priming waits for, so these two pulls of 128 play and leave
  // the ring exactly empty.
  r.pull(128);
  r.pull(128);
  const std::vector<float> left = r.left_of(r.pull(128));  // the ring runs dry at once
  EXPECT_EQ(r.status->dropouts.load(), 1u);
  EXPECT_THAT(left, ::testing::Each(0.0f));
  r.pull(128);  // priming: no further dropout
  EXPECT_EQ(r.status->dropouts.load(), 1u);
}

TEST(PortableRoute, BeforeAnyInputPeriodPlayingStartsAt128) {
  Running r(StreamConfig{1, 48000, SampleFormat::f32});
  r.deliver(numbered_frames(127, 1));
  // The delivery has stored its own period of 127 frames. Setting it back to 0 restores the state
  // before any input period was known, while the samples stay in the ring.
  r.status->in_period.store(0);
  EXPECT_EQ(r.pull(1)[0], 0.0f);
  // The 128th sample. It is numbered on from the first 127, so what comes out tells which end of
  // the ring is read first.
  r.deliver(numbered_frames(1, 1, 127));
  r.status->in_period.store(0);
  EXPECT_FLOAT_EQ(r.pull(1)[0], 0.001f);  // the oldest sample first
}

TEST(PortableRoute, A44100InputIsTrimmedAbove1504BackTo544) {
  // 441 frames at 44100 Hz: M = 480, so the fill may reach 3M + 64.
  Running r(StreamConfig{1, 44100, SampleFormat::f32});
  std::uint64_t highest = 0;
  std::uint64_t held = 0;
  // 441 samples become about 480 in the ring each time. Three periods stay below 3 × 480 + 64 =
  // 1504, and the fourth would pass it, which brings the fill back to 480 + 64 = 544.
  for (int period = 0; period < 10; ++period) {
    r.deliver(numbered_frames(441, 1));
    // A pull of 0 frames runs the output side without taking a sample, so the fill only grows
    // until it is trimmed.
    r.pull(0);
    held = r.status->held_frames.load();
    // The first fall in the fill is the trim. Stopping here keeps the value right after it, before
    // another period adds to it.
    if (held < highest) break;
    highest = held;
  }
  EXPECT_LE(highest, 1504u);
  EXPECT_EQ(held, 544u);
}

TEST(PortableRoute, OutputLayoutsAndTheProbeBurst) {
  for (const std::uint16_t channels : {1, 2, 4}) {
    Running r(stereo, StreamConfig{channels, 48000, SampleFormat::f32});
    // No input has been delivered, so the engine's own part is silent and the output holds nothing
    // but the burst.
    r.status->probe.burst_request.store(true);
    const std::vector<float> out = r.pull(200, channels);  // the engine hands over silence while priming
    // The callback that plays the burst takes the request back, so one request gives one burst.
    EXPECT_FALSE(r.status->probe.burst_request.load());
    for (std::size_t f = 0; f < 200; ++f) {
      const float burst = f < engine::burst_length ? engine::burst_sample(f) : 0.0f;
      // Each channel of the layout carries the same sample, whether there are 1, 2 or 4.
      for (std::size_t k = 0; k < channels; ++k)
        ASSERT_FLOAT_EQ(out[f * channels + k], burst) << f << " " << k;
    }
  }
}

TEST(PortableRoute, OutputBeforeTheHandOverIsSilentAndStillCountsItsPeriod) {
  // A state whose slot is still empty, as it is before the engine has been handed over. The
  // callback is called directly, without a host.
  OutputState state;
  state.status = engine::make_audio_status();
  state.slot = std::make_shared<EngineSlot>();
  state.channels = 2;
  // 64 samples over 2 channels are 32 frames, the period expected below. The ones must all be
  // overwritten with silence.
  std::vector<float> out(64, 1.0f);
  portable_output_callback(state, out);
  EXPECT_THAT(out, ::testing::Each(0.0f));
  EXPECT_EQ(state.status->out_period.load(), 32u);
}

TEST(PortableRoute, MetersEveryChannelUpTo16AndTheRecordedOne) {
  // 18 channels, channel 17 recorded: it is metered although it lies past the 16 metered cells.
  Running r(StreamConfig{18, 48000, SampleFormat::f32}, stereo, 17);
  // The values rise with the frame and the channel, so the peak is the last frame's: 0.004 + 1.5
  // for channel 15 and 0.004 + 1.7 for channel 17.
  r.deliver(numbered_frames(4, 18));
  EXPECT_EQ(r.status->channel_count.load(), 16u);
  EXPECT_FLOAT_EQ(r.status->channel_peaks[15].load(), 0.004f + 1.5f);
  EXPECT_FLOAT_EQ(r.status->in_peak.load(), 0.004f + 1.7f);
  // A channel set later past the device's last is taken as the last.
  r.status->input_channel.store(40);
  // Cleared so that the next reading comes from the next delivery alone and not from the peak
  // before.
  r.status->in_peak.store(0.0f);
  r.deliver(numbered_frames(4, 18));
  EXPECT_FLOAT_EQ(r.status->in_peak.load(), 0.004f + 1.7f);
  // Back to a channel within the device. Its peak is 0.004, far below the earlier ones, so a
  // channel change that wasn't followed would show.
  r.status->input_channel.store(0);
  r.status->in_peak.store(0.0f);
  r.deliver(numbered_frames(4, 18));
  EXPECT_FLOAT_EQ(r.status->in_peak.load(), 0.004f);
  // A gap is the time between two deliveries, so it takes at least two before the marker for "none
  // yet" is replaced.
  EXPECT_NE(r.status->min_gap_us.load(), engine::no_gap_yet);
  EXPECT_LE(r.status->min_gap_us.load(), r.status->max_gap_us.load());
}

TEST(PortableRoute, IntegerInputsAreScaled) {
  for (const SampleFormat format : {SampleFormat::i16, SampleFormat::i32}) {
    ScriptedAudioHost host = scripted_host(StreamConfig{1, 48000, format});
    auto status = passing_status();
    auto sound = open_sound(Config{"Mic", 0, "Speakers", 128}, status, layers_on(host));
    ASSERT_TRUE(sound.has_value()) << sound.error();
    if (format == SampleFormat::i16) {
      // −16384 / 32768 is −0.5, and −1073741824 / 2^31 in the other branch is the same. The peak
      // is a magnitude, so 0.5 is expected for both.
      const std::vector<std::int16_t> samples(4, -16384);
      host.deliver(std::span<const std::int16_t>(samples));
    } else {
      const std::vector<std::int32_t> samples(4, -1073741824);
      host.deliver(std::span<const std::int32_t>(samples));
    }
    EXPECT_FLOAT_EQ(status->in_peak.load(), 0.5f);
  }
}

TEST(PortableRoute, ResampledInputReachesTheRingAt48000) {
  // From 24000 to 48000 Hz each input sample becomes two, so the 2400 delivered below should give
  // about 4800.
  Running r(StreamConfig{1, 24000, SampleFormat::f32});
  std::vector<float> tone(2400);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
  r.deliver(tone);
  // Runs the output side once without taking samples, so that the held count read below covers the
  // whole delivery.
  r.pull(0);
  // Twice the samples, less the interpolator's look-ahead of 16 input samples and its taps.
  EXPECT_NEAR(static_cast<double>(r.status->held_frames.load()), 4800.0, 80.0);
}

}  // namespace
}  // namespace vantrel::devices
