// The pro-driver host against the scripted driver: every refusal of the
// start, the buffer size choice, the message answers, the conversions of the
// buffer switch, the exclusive ring and the stop order.
#include "devices/asio_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devices/sample_conversion.hpp"
#include "platform/scripted_pro_driver.hpp"

namespace vantrel::devices {
namespace {

using platform::ProDriverRig;
using platform::ProDriverScript;

// status is the same object that the engine and start_asio were given, so after a start a test can
// read in it what the buffer switches publish and set flags such as probe.measuring. It stays
// usable when start holds an error.
struct Started {
  base::Result<AsioStart> start;
  std::shared_ptr<engine::AudioStatus> status;
};

// The registry offers a driver called "Scripted" whatever name is asked for, so another name takes
// the path of an unknown driver, and loadable = false keeps the name listed but makes the loading
// fail. Without a ring the engine plays to the driver's own outputs.
Started start_with(ProDriverRig& rig, std::uint64_t channel = 0, std::uint64_t buffer = 256,
                   std::optional<base::RingProducer<float>> ring = std::nullopt,
                   std::string name = "Scripted", bool loadable = true) {
  auto status = engine::make_audio_status();
  // The reset comes before the engine and the driver host share the status, so nothing else is
  // using it while it is set up. The channel goes in here as well as to start_asio.
  engine::reset_for_sound_start(*status, channel);
  auto made = engine::new_engine(status);
  const auto registry = rig.registry("Scripted", loadable);
  auto start = start_asio(name, channel, buffer, status, std::move(made.engine), std::move(ring), registry);
  return {std::move(start), status};
}

// Compares whole entries, arguments included: "set_sample_rate 48000" is found, while
// "set_sample_rate" alone would not be.
bool logged(const ProDriverRig& rig, std::string_view call) {
  return std::find(rig.log.begin(), rig.log.end(), call) != rig.log.end();
}

// One way for a start to fail. The script changes a rig that would otherwise start, so the message
// belongs to what the row sets. It is compared whole: with an empty driver text it still ends in
// ": ".
struct Refusal {
  std::string what;
  std::function<void(ProDriverScript&)> script;
  std::uint64_t channel;
  std::string message;
  bool disposes;  // buffers were asked for, so they are disposed before the release
};

// Rows show the rig's defaults where they set nothing: 2 inputs, 2 outputs and sample type 19. A
// type the driver never filled in reads as -1. Channel 16 is refused even with 24 inputs, because
// indexes 0 to 15 are the usable ones. The lone 0xC3 that ends the 128-byte text starts a UTF-8
// sequence without finishing it and comes out as U+FFFD, the bytes EF BF BD.
TEST(AsioHost, EveryRefusedStartSaysWhyAndLeavesNoDriver) {
  const std::vector<Refusal> cases{
      {"init fails", [](auto& s) { s.init = false, s.error_text = "no device"; }, 0,
       "the ASIO driver didn't start: no device", false},
      {"48 kHz refused, empty text", [](auto& s) { s.can_sample_rate = platform::pro_no_clock; }, 0,
       "the ASIO driver can't run at 48 kHz: ", false},
      {"switch refused",
       [](auto& s) {
         // The current rate has to differ from 48000 here: at 48000 no switch is asked of the
         // driver, and the scripted refusal would not be reached.
         s.sample_rate = 44100.0, s.set_sample_rate = platform::pro_invalid_mode, s.error_text = "locked";
       },
       0, "the ASIO driver can't switch to 48 kHz: locked", false},
      {"channel 16 of 24", [](auto& s) { s.inputs = 24; }, 16,
       "the driver has 24 inputs and 2 outputs (the first 16 inputs can be used)", false},
      {"channel past the inputs", [](auto& s) { s.inputs = 2; }, 2,
       "the driver has 2 inputs and 2 outputs (the first 16 inputs can be used)", false},
      {"no output", [](auto& s) { s.outputs = 0; }, 0,
       "the driver has 2 inputs and 0 outputs (the first 16 inputs can be used)", false},
      {"no inputs", [](auto& s) { s.inputs = -3; }, 0,
       "the driver has -3 inputs and 2 outputs (the first 16 inputs can be used)", false},
      {"no buffer size", [](auto& s) { s.preferred_size = 0, s.granularity = 0; }, 0,
       "the ASIO driver offers no buffer size (it prefers 0)", false},
      {"input type unknown", [](auto& s) { s.input_type = 21; }, 0, "unsupported ASIO sample types 21/19",
       false},
      {"channel info untouched", [](auto& s) { s.output_type.reset(); }, 0,
       "unsupported ASIO sample types 19/-1", false},
      {"buffers refused",
       [](auto& s) { s.create_buffers = platform::pro_no_memory, s.error_text = "no memory"; }, 0,
       "the ASIO driver didn't make its buffers: no memory", true},
      {"start refused", [](auto& s) { s.start = platform::pro_hardware_malfunction, s.error_text = "busy"; },
       0, "the ASIO driver didn't start streaming: busy", true},
      {"text of 128 bytes with a broken sequence",
       [](auto& s) { s.init = false, s.error_text = std::string(127, 'x') + "\xC3"; }, 0,
       "the ASIO driver didn't start: " + std::string(127, 'x') + "\xEF\xBF\xBD", false},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the started sound, so it is destroyed after it: the context still needs the
    // driver while it shuts down.
    ProDriverRig rig;
    c.script(rig.script);
    const auto started = start_with(rig, c.channel);
    ASSERT_FALSE(started.start);
    EXPECT_EQ(started.start.error(), c.message);
    EXPECT_EQ(rig.live, nullptr);
    EXPECT_EQ(rig.log.back(), "release");
    // Having called create_buffers is what counts, not its success: the row where that call is
    // refused expects a dispose too, while rows that fail earlier must not show one.
    EXPECT_EQ(logged(rig, "dispose_buffers"), c.disposes);
    // A failed start leaves the slot empty: the next one runs.
    ProDriverRig next;
    // Just one driver can run at a time, so a slot left taken would refuse this start. The
    // temporary ends with the statement and frees the slot again, or the next row would get
    // "already running" in place of its own message.
    EXPECT_TRUE(start_with(next).start);
  }
}

TEST(AsioHost, RefusesUnknownUnloadableAndSecondDrivers) {
  ProDriverRig rig;
  // The two refusals here must leave the slot free as well, since the start after them has to
  // succeed.
  EXPECT_EQ(start_with(rig, 0, 256, std::nullopt, "Other").start.error(), "no ASIO driver called Other");
  EXPECT_EQ(start_with(rig, 0, 256, std::nullopt, "Scripted", false).start.error(),
            "couldn't load the ASIO driver Scripted");
  // Held in a variable, not a temporary, so that its driver is still running when the second start
  // is tried.
  auto first = start_with(rig);
  ASSERT_TRUE(first.start);
  ProDriverRig second;
  EXPECT_EQ(start_with(second).start.error(), "an ASIO driver is already running");
  // The running driver is noticed before the second rig makes one, so a refused start doesn't
  // touch the other driver at all.
  EXPECT_EQ(second.made, 0);
}

// A wish the driver can't take falls back to the preferred size instead of failing the start. With
// granularity -1 the sizes are powers of two, so 128 passes and 96 doesn't. With 0 the preferred
// size alone passes. With 32 from a minimum of 32, 96 is two steps up and passes, while 100 lies
// between steps. 16 and 4096 are outside the range 32 to 2048.
TEST(AsioHost, ChoosesTheWishedSizeOnlyWhenTheDriverTakesIt) {
  struct Case {
    std::int32_t min, max, preferred, granularity, wished, used;
  };
  const std::vector<Case> cases{
      {32, 2048, 256, -1, 128, 128},  {32, 2048, 256, -1, 96, 256},  {32, 2048, 256, -1, 16, 256},
      {32, 2048, 256, -1, 4096, 256}, {32, 2048, 256, 0, 128, 256},  {32, 2048, 256, 0, 256, 256},
      {32, 2048, 256, 32, 96, 96},    {32, 2048, 256, 32, 100, 256}, {48, 480, 96, 48, 144, 144},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.granularity << " " << c.wished);
    // The rule is checked by itself first. In the refused rows the preferred size differs from the
    // wish, so wished == used holds exactly where the driver takes the wish.
    EXPECT_EQ(asio_buffer_size_ok(c.min, c.max, c.preferred, c.granularity, c.wished), c.wished == c.used);
    ProDriverRig rig;
    rig.script.min_size = c.min, rig.script.max_size = c.max, rig.script.preferred_size = c.preferred;
    rig.script.granularity = c.granularity;
    auto started = start_with(rig, 0, static_cast<std::uint64_t>(c.wished));
    ASSERT_TRUE(started.start);
    EXPECT_EQ(started.start->buffer, static_cast<std::uint32_t>(c.used));
    // No buffer switch has been run by the test at this point: the start itself tells the periods.
    // Without an exclusive ring, input and output share the driver's buffer size.
    EXPECT_EQ(started.status->in_period.load(), static_cast<std::uint64_t>(c.used));
    EXPECT_EQ(started.status->out_period.load(), static_cast<std::uint64_t>(c.used));
  }
}

// The log is compared whole, so an extra, absent or reordered call fails. It has no
// set_sample_rate, since the rig already runs at 48000. The output_ready probe is counted in
// output_ready_calls and isn't logged.
TEST(AsioHost, StartsInTheOrderTheDriverExpectsAndStopsBeforeItReleases) {
  ProDriverRig rig;
  rig.script.inputs = 24;
  rig.script.outputs = 4;
  rig.script.input_latency = 96;
  rig.script.output_latency = 240;
  // A driver may answer its start with this code too, and the host has to take it as a success.
  rig.script.start = platform::pro_success;
  auto started = start_with(rig, 15, 128);
  ASSERT_TRUE(started.start);
  // Latencies come in frames and are reported in milliseconds at 48 kHz: 96 / 48 = 2 and 240 / 48
  // = 5.
  EXPECT_EQ(started.start->input_ms, 2.0f);
  EXPECT_EQ(started.start->output_ms, 5.0f);
  // The driver's 24 inputs are cut to 16, and channel 15 is the last that can be chosen. That
  // gives create_buffers its 18 below: 16 inputs and 2 of the 4 outputs.
  EXPECT_EQ(started.status->channel_count.load(), 16u);
  const std::vector<std::string> expected{"init",
                                          "can_sample_rate 48000",
                                          "get_sample_rate",
                                          "get_channels",
                                          "get_buffer_size",
                                          "get_channel_info in 15",
                                          "get_channel_info out 0",
                                          "create_buffers 18 128",
                                          "get_latencies",
                                          "start"};
  EXPECT_EQ(rig.log, expected);
  // Buffers exist for inputs 0 to 15 and outputs 0 and 1 only.
  EXPECT_FALSE(rig.live->buffer(true, 15, 0).empty());
  // buffer takes input (true) or output (false), the channel and the half. A channel that no
  // buffer was made for gives an empty one.
  EXPECT_TRUE(rig.live->buffer(true, 16, 0).empty());
  EXPECT_TRUE(rig.live->buffer(false, 2, 0).empty());
  rig.log.clear();
  // Takes the context over and ends the driver in this order: the driver works in its buffers
  // while it streams, so they may go after the stop, and the driver itself goes last.
  stop_asio(std::move(started.start->context));
  EXPECT_EQ(rig.log, (std::vector<std::string>{"stop", "dispose_buffers", "release"}));
}

TEST(AsioHost, SignalsOutputReadyAfterEverySwitchOnlyToADriverThatTakesIt) {
  struct Case {
    platform::ProError answer;  // to the probe after the buffers are made
    int calls;                  // the probe and three switches
  };
  for (const Case c :
       {Case{platform::pro_ok, 4}, Case{platform::pro_not_present, 1}, Case{platform::pro_invalid_mode, 1}}) {
    SCOPED_TRACE(c.answer);
    ProDriverRig rig;
    // Set before the start because the probe is part of it. A driver that refuses the probe still
    // starts; it just gets no further calls from the switches.
    rig.script.output_ready = c.answer;
    auto started = start_with(rig);
    ASSERT_TRUE(started.start);
    for (int i = 0; i < 3; ++i) rig.live->buffer_switch();
    EXPECT_EQ(rig.output_ready_calls, c.calls);
  }
}

TEST(AsioHost, SwitchesTheRateOnlyWhenItIsNot48k) {
  ProDriverRig rig;
  // The counterpart is the call order test, where a driver already at 48000 gets no
  // set_sample_rate.
  rig.script.sample_rate = 44100.0;
  ASSERT_TRUE(start_with(rig).start);
  EXPECT_TRUE(logged(rig, "set_sample_rate 48000"));
}

TEST(AsioHost, AnswersTheDriversMessagesAndFlagsARestart) {
  struct Case {
    std::int32_t selector, value, answer;
    bool restart;
  };
  using namespace platform;
  // With pro_selector_supported, value names the selector being asked about. Buffer size changes
  // and resyncs are declared unsupported and answer 0 when sent anyway. A known selector may also
  // answer 0 itself, as pro_supports_time_info does. Of these messages, the reset request alone
  // asks for a restart.
  const std::vector<Case> cases{
      {pro_selector_supported, pro_engine_version, 1, false},
      {pro_selector_supported, pro_reset_request, 1, false},
      {pro_selector_supported, pro_latencies_changed, 1, false},
      {pro_selector_supported, pro_supports_time_info, 1, false},
      {pro_selector_supported, pro_buffer_size_change, 0, false},
      {pro_selector_supported, pro_resync_request, 0, false},
      {pro_selector_supported, 99, 0, false},
      {pro_engine_version, 0, 2, false},
      {pro_reset_request, 0, 1, true},
      {pro_buffer_size_change, 512, 0, false},
      {pro_resync_request, 0, 0, false},
      {pro_latencies_changed, 0, 1, false},
      {pro_supports_time_info, 0, 0, false},
      {1234, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.selector << " " << c.value);
    // A new sound for each row, so that the restart flag raised by the reset request can't show up
    // in the rows after it.
    ProDriverRig rig;
    auto started = start_with(rig);
    ASSERT_TRUE(started.start);
    EXPECT_EQ(rig.live->send_message(c.selector, c.value), c.answer);
    EXPECT_EQ(started.status->restart_requested.load(), c.restart);
  }
  ProDriverRig rig;
  auto started = start_with(rig);
  // A notice of the rate already in use must not cause a restart; the engine's 48 kHz is what the
  // new rate is held against.
  rig.live->rate_changed(48000.0);
  EXPECT_FALSE(started.status->restart_requested.load());
  rig.live->rate_changed(44100.0);
  EXPECT_TRUE(started.status->restart_requested.load());
  // No running driver: answers still come, nothing is flagged.
  stop_asio(std::move(started.start->context));
  // Called directly, because the driver that rig.live pointed to has been released by the stop. A
  // late message therefore has to get its answer without a running context.
  EXPECT_EQ(asio_message(pro_reset_request, 0, nullptr, nullptr), 1);
}

TEST(AsioHost, ConvertsEveryTypeInAndOutAndMetersTheRecordedChannel) {
  struct Case {
    std::int32_t type;
    float in;                         // written to the chosen input in the driver's form
    std::vector<std::uint8_t> bytes;  // what comes out again (16 and 24 bits lose one step each way)
  };
  // The bytes are little-endian. Int16 gives 0x3FFE = 16382, two steps under 16384, the half of
  // 32768: one lost on the way in and one on the way out. Int24 gives 0x3FFFFE in the same way,
  // int32 ends one step under half at 0x3FFFFFFF, and both float types keep 0.5 exactly.
  const std::vector<Case> cases{
      {platform::pro_int16, 0.5f, {0xFE, 0x3F}},
      {platform::pro_int24, 0.5f, {0xFE, 0xFF, 0x3F}},
      {platform::pro_int32, 0.5f, {0xFF, 0xFF, 0xFF, 0x3F}},
      {platform::pro_float32, 0.5f, {0x00, 0x00, 0x00, 0x3F}},
      {platform::pro_float64, 0.5f, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ProDriverRig rig;
    // Three inputs with channel 1 chosen give it a neighbour on both sides, so taking the wrong
    // channel shows in the samples and in the meters.
    rig.script.input_type = c.type, rig.script.output_type = c.type, rig.script.inputs = 3;
    auto started = start_with(rig, 1, 64);
    ASSERT_TRUE(started.start);
    auto& status = *started.status;
    status.probe.measuring.store(true);  // the engine passes its input straight through
    const std::size_t size = platform::pro_sample_bytes(c.type);
    const auto input = rig.live->buffer(true, 1, 0);
    const auto other = rig.live->buffer(true, 2, 0);
    for (std::size_t f = 0; f < 64; ++f) {
      store_pro_sample(c.type, input.data() + f * size, c.in);
      store_pro_sample(c.type, other.data() + f * size, -0.25f);
    }
    rig.live->buffer_switch();
    // The one recorded channel has to reach both outputs. Frame 10 stands for the buffer, at byte
    // 10 * size, since a driver buffer holds a single channel.
    for (std::size_t o = 0; o < 2; ++o) {
      const auto out = rig.live->buffer(false, static_cast<std::int32_t>(o), 0);
      EXPECT_EQ(std::memcmp(out.data() + 10 * size, c.bytes.data(), size), 0);
    }
    // The tolerance leaves room for the steps lost in int16, about 0.00003 each.
    EXPECT_NEAR(status.in_peak.load(), 0.5f, 1e-4f);
    EXPECT_NEAR(status.out_peak.load(), 0.5f, 1e-4f);
    EXPECT_NEAR(status.channel_peaks[1].load(), 0.5f, 1e-4f);
    // The channel meters cover the inputs that aren't recorded too, and take the size without the
    // sign: -0.25 reads as 0.25. Input 0 was never written and stays at 0.
    EXPECT_NEAR(status.channel_peaks[2].load(), 0.25f, 1e-4f);
    EXPECT_EQ(status.channel_peaks[0].load(), 0.0f);
    // A channel past the inputs records and meters the last one.
    status.input_channel.store(40);
    status.in_peak.store(0.0f);
    // The halves alternate and the samples were written to half 0, which the first switch used.
    // This switch takes half 1, and the one after it comes back to half 0.
    rig.live->buffer_switch(true);
    rig.live->buffer_switch();
    EXPECT_NEAR(status.in_peak.load(), 0.25f, 1e-4f);
  }
}

TEST(AsioHost, OneOutputGetsTheLeftChannel) {
  ProDriverRig rig;
  rig.script.outputs = 1;
  auto started = start_with(rig, 0, 64);
  ASSERT_TRUE(started.start);
  // Entry 7 is create_buffers in the order of calls that a start makes: two inputs and the single
  // output make 3 buffers.
  EXPECT_EQ(rig.log[7], "create_buffers 3 64");
  started.status->probe.measuring.store(true);
  const auto input = rig.live->buffer(true, 0, 0);
  // The rig's default type is 32-bit float, so 0.75 passes through unrounded and can be compared
  // exactly.
  store_float32(input.data(), 0.75f);
  rig.live->buffer_switch();
  EXPECT_EQ(load_float32(rig.live->buffer(false, 0, 0).data()), 0.75f);
}

TEST(AsioHost, FeedsTheExclusiveRingAndSilencesTheDriversOutputs) {
  ProDriverRig rig;
  // The ring counts floats, not frames: a stereo frame takes two of the 100 places, and a buffer
  // of 64 frames would need 128.
  auto [producer, consumer] = base::make_spsc_ring<float>(100);
  auto started = start_with(rig, 0, 64, std::move(producer));
  ASSERT_TRUE(started.start);
  auto& status = *started.status;
  EXPECT_EQ(status.out_period.load(), 0u);  // the exclusive output's to tell
  status.probe.measuring.store(true);
  for (std::size_t f = 0; f < 64; ++f) store_float32(rig.live->buffer(true, 0, 0).data() + 4 * f, 0.5f);
  rig.live->buffer_switch();
  // With a ring the driver's own outputs are written as silence, while out_peak still meters what
  // the engine played.
  EXPECT_EQ(load_float32(rig.live->buffer(false, 0, 0).data()), 0.0f);
  EXPECT_EQ(status.out_peak.load(), 0.5f);
  // 100 places hold 50 whole frames; the rest of the buffer is dropped.
  EXPECT_EQ(consumer.available(), 100u);
  float frame[2];
  // Taking one frame leaves 98 floats. The next switch adds the one whole frame that fits and
  // drops the rest of its buffer.
  consumer.pop(frame, 2);
  EXPECT_EQ(frame[0], 0.5f);
  EXPECT_EQ(frame[1], 0.5f);
  rig.live->buffer_switch();
  EXPECT_EQ(consumer.available(), 100u);  // one free place is not a frame
}

// A burst is 192 samples, one and a half buffers of 128. The first switch plays samples 0 to 127,
// the second plays 128 to 191 and then 0 to 63 of the next burst, and the third plays the last
// 128. A request made during a burst thus waits for its end, and the next burst follows without a
// gap.
TEST(AsioHost, PlaysOneBurstPerRequestAndNoFurtherOneDuringIt) {
  ProDriverRig rig;
  auto started = start_with(rig, 0, 128);
  ASSERT_TRUE(started.start);
  auto& probe = started.status->probe;
  std::vector<float> heard;
  auto run = [&] {
    rig.live->buffer_switch();
    // After a switch next_half is the half to come, so flipping its low bit gives the half just
    // played.
    const auto out = rig.live->buffer(false, 0, rig.live->next_half() ^ 1);
    for (std::size_t f = 0; f < 128; ++f) heard.push_back(load_float32(out.data() + 4 * f));
  };
  probe.burst_request.store(true);
  run();
  probe.burst_request.store(true);  // twice during one burst: one further burst
  probe.burst_request.store(true);
  run();
  run();
  ASSERT_EQ(heard.size(), 384u);
  for (std::size_t i = 0; i < 192; ++i) {
    EXPECT_EQ(heard[i], engine::burst_sample(i));
    EXPECT_EQ(heard[192 + i], engine::burst_sample(i));
  }
  EXPECT_FALSE(probe.burst_request.load());
}

TEST(AsioHost, OpensAPanelOnlyForAnAsioName) {
  ProDriverRig rig;
  const auto registry = rig.registry("Scripted");
  // The name needs the whole prefix "ASIO: " with its space; the rest is looked up in the
  // registry.
  EXPECT_EQ(open_asio_panel("Scripted", registry).error(), "not an ASIO driver");
  EXPECT_EQ(open_asio_panel("ASIO:Scripted", registry).error(), "not an ASIO driver");
  EXPECT_EQ(open_asio_panel("ASIO: Other", registry).error(), "no ASIO driver called Other");
  EXPECT_EQ(open_asio_panel("ASIO: Scripted", rig.registry("Scripted", false)).error(),
            "couldn't load the ASIO driver Scripted");
  ASSERT_TRUE(open_asio_panel("ASIO: Scripted", registry));
  // The log holds nothing from the refused calls above. For a panel the driver is started up and
  // released, with no rate or buffer calls between.
  EXPECT_EQ(rig.log, (std::vector<std::string>{"init", "control_panel", "release"}));
  rig.log.clear();
  rig.script.init = false;
  // A driver whose init fails is released without its panel being opened, and the call still
  // reports success.
  ASSERT_TRUE(open_asio_panel("ASIO: Scripted", registry));
  EXPECT_EQ(rig.log, (std::vector<std::string>{"init", "release"}));
}

}  // namespace
}  // namespace vantrel::devices
