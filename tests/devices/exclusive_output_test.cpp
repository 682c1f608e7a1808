// The exclusive output against the fake endpoint: every message of the
// opening, the format and period choice, the priming and the steering of the
// ring, the dry ring, the stop and the bounded wait for the first report.
#include "devices/exclusive_output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "devices/sample_conversion.hpp"
#include "platform/fake_exclusive_endpoint.hpp"
#include "platform/scripted_pro_driver.hpp"

namespace vantrel::devices {
namespace {

using platform::ExclusiveWaveFormat;
using platform::FakeEndpointRig;

// The fields are channels, float or integer, bits a sample takes up, bits of it that are used, and
// bytes per frame: 2 channels of 32 bits make 8 bytes, 2 of 16 bits make 4. The fake endpoint logs
// the first four in the same order, as in "2i/32/24".
constexpr ExclusiveWaveFormat float_stereo{2, true, 32, 32, 8};
constexpr ExclusiveWaveFormat int16_stereo{2, false, 16, 16, 4};
constexpr ExclusiveWaveFormat float_mono{1, true, 32, 32, 4};

base::Result<StartedExclusiveOutput> start_on(const std::shared_ptr<FakeEndpointRig>& rig,
                                              base::RingConsumer<float> ring = {},
                                              std::shared_ptr<engine::AudioStatus> status = nullptr,
                                              std::uint64_t buffer = 128) {
  // When no ring is passed, the writing end is dropped at once. That is enough for tests of the
  // opening and the stop, which put nothing into the ring.
  if (!ring) ring = base::make_spsc_ring<float>(exclusive_ring_floats).second;
  if (!status) status = engine::make_audio_status();
  return start_exclusive_output("device-1", std::move(ring), std::move(status), buffer,
                                platform::fake_endpoint_opener(rig));
}

TEST(ExclusiveOutput, EveryFailedOpeningSaysWhy) {
  struct Case {
    std::string what;
    std::function<void(platform::FakeEndpointScript&)> script;
    std::string message;
  };
  // aligned = 150 makes the endpoint turn down the first period for its alignment, so
  // set_period_error then hits the second try; both refusals carry the same "exclusive mode
  // refused" prefix. An error from opening the device, or from reading its period or buffer size,
  // is passed on without a prefix.
  const std::vector<Case> cases{
      {"no such device", [](auto& s) { s.open_error = "No such device"; }, "No such device"},
      {"period unreadable", [](auto& s) { s.minimum_period_error = "Input/output error"; },
       "Input/output error"},
      {"no format", [](auto& s) { s.accepted.clear(); },
       "the output doesn't take 48 kHz in exclusive mode (or another app holds it exclusively)"},
      {"setup refused", [](auto& s) { s.set_period_error = "Device or resource busy"; },
       "exclusive mode refused: Device or resource busy"},
      {"refused after the alignment",
       [](auto& s) { s.aligned = 150, s.set_period_error = "Invalid argument"; },
       "exclusive mode refused: Invalid argument"},
      {"buffer size unreadable", [](auto& s) { s.period_frames_error = "File descriptor in bad state"; },
       "File descriptor in bad state"},
      {"a period the ring can't hold", [](auto& s) { s.minimum_period = 6000; },
       "the output's period of 6000 frames is too long beside the driver's of 128 frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto rig = std::make_shared<FakeEndpointRig>();
    // Set before the row's script runs, so that the "no format" row can clear it again.
    rig->script.accepted = {float_stereo};
    c.script(rig->script);
    const auto started = start_on(rig);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.message);
  }
}

TEST(ExclusiveOutput, TestsTheFormatsInOrderAndRetriesAnUnalignedPeriod) {
  auto rig = std::make_shared<FakeEndpointRig>();
  // This is the last stereo format tried, so the log below shows the whole order of preference:
  // float first, then 24 bits in 32, then 32, packed 24 and 16.
  rig->script.accepted = {int16_stereo};
  rig->script.aligned = 150;
  // At 48 kHz these 48 frames are the 1 ms added at the end. The buffers give 310 / 48, about 6.46
  // ms, counted with the aligned period of 150 and not the 144 asked for first.
  rig->script.stream_latency = 48;
  auto started = start_on(rig, {}, nullptr, 128);
  ASSERT_TRUE(started) << started.error();
  // (150 + 128 + 32) / 48 ms of buffers, plus 1 ms of the device's own.
  EXPECT_FLOAT_EQ(started->latency_ms, 310.0f / 48.0f + 1.0f);
  // Dropping the output stops its thread and waits for it. The log has to be read after this, or
  // "stop" and "close" might not be in it yet.
  started->output = {};
  const std::vector<std::string> expected{"open device-1",
                                          "minimum_period",
                                          "supports 2f/32/32",
                                          "supports 2i/32/24",
                                          "supports 2i/32/32",
                                          "supports 2i/24/24",
                                          "supports 2i/16/16",
                                          "set_period 144",
                                          "set_period 150",
                                          "period_frames",
                                          "start",
                                          "stop",
                                          "close"};
  EXPECT_EQ(rig->calls(), expected);
  EXPECT_EQ(rig->format, int16_stereo);
  // The device started from one period of silence.
  EXPECT_GE(rig->bytes().size(), 150u * 4);
}

// The right channel gets the negated value. The result of try_push isn't looked at, so callers
// have to keep within the room of the ring for their counts to hold.
void push_frames(base::RingProducer<float>& ring, std::size_t frames, float value = 0.25f) {
  for (std::size_t i = 0; i < frames; ++i) {
    const float frame[2] = {value, -value};
    ring.try_push(frame, 2);
  }
}

// A reader set up for a driver buffer of `buffer` frames in front of a
// device of `frames` frames a period, in 32-bit float stereo.
struct Turns {
  // Calls the rendering directly, with no thread or clock, so one turn is exactly one device
  // period. The target is the driver's buffer plus 32 frames of reserve, 160 for a buffer of 128.
  // A driver_period of 0 means that the driver has not told its period, and the target made from
  // the wish stays.
  explicit Turns(std::uint64_t buffer, std::uint32_t frames = 144, std::uint64_t driver_period = 0)
      : status(engine::make_audio_status()), stream{.endpoint = nullptr, .frames = frames}, out(frames * 8) {
    auto [p, c] = base::make_spsc_ring<float>(exclusive_ring_floats);
    producer = std::move(p);
    const double target = static_cast<double>(buffer) + 32.0;
    reader = RingReader{.ring = std::move(c), .fill = target, .target = target};
    status->in_period.store(driver_period);
  }
  void turn() { render_exclusive_period(reader, stream, *status, out); }

  // The tests unpack a Turns by structured binding, which goes by position: a member that is moved
  // or added here changes what the names in those tests stand for.
  base::RingProducer<float> producer;
  std::shared_ptr<engine::AudioStatus> status;
  RingReader reader;
  ExclusiveStream stream;
  std::vector<std::byte> out;
};

TEST(ExclusiveOutput, PrimesAtTheTargetAndSteersTowardIt) {
  Turns t(128);
  auto& [producer, status, reader, stream, out] = t;

  // Playing begins once the ring holds the target and one device period: 160 + 144 = 304 frames.
  // 303 is the last count that must not start it.
  push_frames(producer, 303);
  t.turn();
  EXPECT_FALSE(reader.primed);
  EXPECT_EQ(reader.ring.available(), 606u);  // not primed: nothing read
  EXPECT_EQ(status->held_frames.load(), 303u);
  EXPECT_EQ(status->out_period.load(), 144u);
  push_frames(producer, 1);
  t.turn();
  EXPECT_TRUE(reader.primed);
  // The smoothed fill starts from the count really held, so the steering has no jump to work off.
  EXPECT_EQ(reader.fill, 304.0);

  struct Case {
    double fill_above;  // the smoothed fill over target + frames
    double step;
  };
  // The speed is 1 plus the frames above the goal divided by 48000, kept within 0.002 either way.
  // 50 frames give about 1.00104; 200 would give 1.0042 and are cut to 1.002, and 500 below are
  // cut to 0.998.
  for (const Case c : {Case{200.0, 1.002}, Case{50.0, 1.0 + 50.0 / 48000.0},
                       Case{-50.0, 1.0 - 50.0 / 48000.0}, Case{-500.0, 0.998}}) {
    SCOPED_TRACE(c.fill_above);
    const double wanted = 304.0 + c.fill_above;
    const auto held = static_cast<double>(reader.ring.available() / 2);
    // Held frames H move the smoothed fill to f + (H − f) × 0.01; choose f so that it lands on `wanted`.
    reader.fill = (wanted - 0.01 * held) / 0.99;
    t.turn();
    EXPECT_NEAR(reader.step, c.step, 1e-12);
    // Puts back about what the turn read, so the ring doesn't run dry while the cases go on.
    push_frames(producer, 144);
  }
}

TEST(ExclusiveOutput, TheTargetFollowsThePeriodTheDriverRuns) {
  // Started with a wish of 128 frames, the driver runs 256.
  Turns t(128, 144, 256);
  auto& [producer, status, reader, stream, out] = t;
  // The target moves to 256 + 32 = 288, so playing needs 288 + 144 = 432 frames, and this is one
  // short. By the wish of 128 it would have begun at 304.
  push_frames(producer, 431);
  t.turn();
  EXPECT_FALSE(reader.primed);
  EXPECT_EQ(reader.target, 288.0);
  push_frames(producer, 1);
  t.turn();
  EXPECT_TRUE(reader.primed);
  // Held at 144 + 288 frames, the speed stays 1.
  for (int turn = 0; turn < 100; ++turn) {
    push_frames(producer, 144);
    t.turn();
  }
  EXPECT_NEAR(reader.step, 1.0, 0.0001);
}

TEST(ExclusiveOutput, ADryRingCountsOneDropoutAndWaitsForTheTargetAgain) {
  Turns t(128);
  auto& [producer, status, reader, stream, out] = t;
  // Just enough to start. Two turns read about 288 of the 304 frames, so the third finds too
  // little for a whole period.
  push_frames(producer, 304);
  t.turn();
  t.turn();
  ASSERT_TRUE(reader.primed);
  // The producer stopped: the ring runs dry.
  for (int turn = 0; turn < 3; ++turn) t.turn();
  // The first dry turn counts the dropout and takes the reader out of play. The dry turns after it
  // are spent waiting and must not count again.
  EXPECT_FALSE(reader.primed);
  EXPECT_EQ(status->dropouts.load(), 1u);
  // Silence has to be written anew: the buffer is used again for every period and would otherwise
  // repeat old sound. 8 * f is the left sample of frame f.
  for (std::size_t f = 0; f < 144; ++f) EXPECT_EQ(load_float32(out.data() + 8 * f), 0.0f);
  // While not primed the reader neither reads nor advances.
  const double frac_dry = reader.frac;
  const auto history_dry = reader.x;
  // 200 frames are short of the 304 needed to start again, and the 104 pushed later make them up.
  // Starting earlier would leave less than the target in reserve.
  push_frames(producer, 200);
  t.turn();
  EXPECT_FALSE(reader.primed);
  EXPECT_EQ(reader.frac, frac_dry);
  EXPECT_EQ(reader.x, history_dry);
  push_frames(producer, 104);
  t.turn();
  EXPECT_TRUE(reader.primed);
  EXPECT_EQ(status->dropouts.load(), 1u);
}

TEST(ExclusiveOutput, ARingThatRunsDryOnceTheDriverHasStoppedIsNoDropout) {
  Turns t(128);
  push_frames(t.producer, 304);
  t.turn();
  t.turn();
  ASSERT_TRUE(t.reader.primed);
  // Giving up the writing end tells the reader that no more will come. It still leaves play when
  // the ring runs dry, but an ended sound is not an underrun, so the count stays 0.
  t.producer = {};  // the driver side ends, as a stopped sound's does
  for (int turn = 0; turn < 3; ++turn) t.turn();
  EXPECT_FALSE(t.reader.primed);
  EXPECT_EQ(t.status->dropouts.load(), 0u);
}

TEST(ExclusiveOutput, WritesEveryFormatAndAveragesAMonoDevice) {
  struct Case {
    ExclusiveFormat format;
    std::uint16_t channels;
    std::vector<std::uint8_t> bytes;  // the first frame of a steady (0.5, 0.25)
  };
  // The bytes are little-endian with the left sample first: int16 0.5 is 0x3FFF = 16383 and 0.25
  // is 0x1FFF = 8191. A mono frame holds one sample.
  const std::vector<Case> cases{
      {ExclusiveFormat::float32, 2, {0, 0, 0, 0x3F, 0, 0, 0x80, 0x3E}},
      {ExclusiveFormat::int32, 2, {0xFF, 0xFF, 0xFF, 0x3F, 0xFF, 0xFF, 0xFF, 0x1F}},
      {ExclusiveFormat::int24, 2, {0xFF, 0xFF, 0x3F, 0xFF, 0xFF, 0x1F}},
      {ExclusiveFormat::int16, 2, {0xFF, 0x3F, 0xFF, 0x1F}},
      {ExclusiveFormat::float32, 1, {0, 0, 0xC0, 0x3E}},  // (0.5 + 0.25) / 2 = 0.375
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.format) << " " << c.channels);
    // With a buffer of 0 the target is 32 frames, so 16 + 32 = 48 start the playing, and the 100
    // pushed below are enough.
    Turns t(0, 16);
    t.stream.channels = c.channels;
    t.stream.format = c.format;
    // The reader blends new samples with the four frames it remembers. Filling them with the
    // steady value makes the very first frame come out steady too, not as a rise from zero.
    t.reader.x = {StereoFrame{0.5f, 0.25f}, {0.5f, 0.25f}, {0.5f, 0.25f}, {0.5f, 0.25f}};
    for (int i = 0; i < 100; ++i) {
      const float frame[2] = {0.5f, 0.25f};
      t.producer.try_push(frame, 2);
    }
    t.turn();
    ASSERT_TRUE(t.reader.primed);
    EXPECT_EQ(std::memcmp(t.out.data(), c.bytes.data(), c.bytes.size()), 0);
  }
}

TEST(ExclusiveOutput, SteeringHoldsTheRingNearItsTargetAcrossClockDrift) {
  // The driver's clock runs 0.1 % fast against the device's: a minute of
  // virtual time, one device period a turn.
  Turns t(128);
  auto& [producer, status, reader, stream, out] = t;
  double owed = 0.0;
  double worst = 0.0;
  for (int turn = 0; turn < 20000; ++turn) {
    // A turn owes 144.144 frames, but whole ones are pushed and the rest is carried over. About
    // every seventh turn gets 145, so the drift stays exact over the whole run.
    owed += 144.0 * 1.001;
    const auto now = static_cast<std::size_t>(owed);
    push_frames(producer, now);
    owed -= static_cast<double>(now);
    t.turn();
    // The first 5000 turns, 15 seconds at 3 ms each, are left out while the fill settles.
    if (turn > 5000) worst = std::fmax(worst, std::fabs(reader.fill - (128.0 + 32.0 + 144.0)));
  }
  EXPECT_EQ(status->dropouts.load(), 0u);
  // A speed of 1.001 needs a fill 0.001 * 48000 = 48 frames above the goal, so this distance
  // remains for as long as the clocks drift. The limit allows for it with little to spare.
  EXPECT_LT(worst, 60.0);
  EXPECT_NEAR(reader.step, 1.001, 0.0002);
}

TEST(ExclusiveOutput, StopsWhenToldEvenWithoutASignal) {
  auto rig = std::make_shared<FakeEndpointRig>();
  // Accepting mono alone also shows that a device without a stereo format can be opened.
  rig->script.accepted = {float_mono};
  rig->script.signals = false;
  auto started = start_on(rig);
  ASSERT_TRUE(started);
  // Every wait runs to its time-out: the flag is seen at the end of one.
  const auto told = std::chrono::steady_clock::now();
  started->output = {};  // sets the flag and joins
  EXPECT_LT(std::chrono::steady_clock::now() - told, std::chrono::milliseconds(1000));
  // The assignment has joined the thread, so the log is complete, and the device was closed before
  // the join returned.
  EXPECT_EQ(rig->calls().back(), "close");
}

TEST(ExclusiveOutput, AThreadThatNeverAnswersOrDiesIsReported) {
  auto gate = std::make_shared<std::promise<void>>();
  auto opened = gate->get_future().share();
  // The shared future is captured by value, because the waiting thread lives on after the start
  // has given up on it.
  const platform::ExclusiveEndpointOpener stuck =
      [opened](std::string_view) -> base::Result<std::unique_ptr<platform::ExclusiveEndpoint>> {
    opened.wait();
    return base::fail("gone");
  };
  auto ring = base::make_spsc_ring<float>(8).second;
  const auto late = start_exclusive_output("device-1", std::move(ring), engine::make_audio_status(), 128,
                                           stuck, std::chrono::milliseconds(50));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "the output didn't open within 0.05 seconds");
  // Lets the stuck thread go on and end. Its late "gone" has nobody waiting for it and doesn't
  // change the result already returned.
  gate->set_value();

  const platform::ExclusiveEndpointOpener throwing =
      [](std::string_view) -> base::Result<std::unique_ptr<platform::ExclusiveEndpoint>> {
    // An exception in the output thread must end neither the program nor the wait: the caller gets
    // a general message, without the text of the exception.
    throw std::runtime_error("out of handles");
  };
  const auto died = start_exclusive_output("device-1", base::make_spsc_ring<float>(8).second,
                                           engine::make_audio_status(), 128, throwing);
  ASSERT_FALSE(died);
  EXPECT_EQ(died.error(), "the output thread stopped");
}

TEST(ExclusiveOutput, TheProRouteRestsOnTheBufferTheDriverRuns) {
  struct Case {
    std::int32_t driver;      // the only buffer size the driver offers
    std::size_t ring_frames;  // 12000, or twice two of the driver's periods and 32 frames
  };
  // For 256 the sum is 2 * (512 + 32) = 1088 frames, so the least size of 12000 applies. 4096
  // needs 16448 and 8192 needs 32832, sizes that the wish of 128 passed below would not lead to.
  for (const Case c :
       {Case{256, 12000}, Case{4096, 2 * (4096 + 4096 + 32)}, Case{8192, 2 * (8192 + 8192 + 32)}}) {
    SCOPED_TRACE(c.driver);
    platform::ProDriverRig driver;
    driver.script.granularity = 0;  // only the preferred size
    driver.script.preferred_size = c.driver;
    driver.script.max_size = 8192;
    driver.script.input_latency = 96;
    auto endpoint = std::make_shared<FakeEndpointRig>();
    endpoint->script.accepted = {float_stereo};
    auto status = engine::make_audio_status();
    auto made = engine::new_engine(status);
    auto started =
        start_asio_exclusive("Scripted", 0, 128, status, std::move(made.engine), "Speakers", "device-1",
                             platform::fake_endpoint_opener(endpoint), driver.registry("Scripted"));
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->asio.buffer, static_cast<std::uint32_t>(c.driver));
    // For a driver buffer of 256 this is (144 + 256 + 32) / 48 = 9 ms, plus 2 ms for the driver's
    // input latency of 96 frames.
    EXPECT_FLOAT_EQ(started->reported_ms, (144.0f + static_cast<float>(c.driver) + 32.0f) / 48.0f + 2.0f);
    // Nothing is in the ring yet: all of it is free.
    EXPECT_EQ(started->asio.context->ring->free_space(), 2 * c.ring_frames);
    // The driver, which writes to the ring, ends before the output that reads from it.
    stop_asio(std::move(started->asio.context));
    started->output = {};
  }

  // An output that fails stops the driver again and names the output.
  auto status = engine::make_audio_status();
  platform::ProDriverRig second;
  // A rig left as it is accepts no format, so the opening of the output fails.
  auto failing = std::make_shared<FakeEndpointRig>();
  auto again = engine::new_engine(status);
  const auto refused =
      start_asio_exclusive("Scripted", 0, 128, status, std::move(again.engine), "Speakers", "device-1",
                           platform::fake_endpoint_opener(failing), second.registry("Scripted"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error(),
      "Speakers: the output doesn't take 48 kHz in exclusive mode (or another app holds it exclusively)");
  // The driver must be released and not just stopped, or its slot would stay taken for the next
  // start.
  EXPECT_EQ(second.live, nullptr);
  EXPECT_EQ(second.log.back(), "release");
}

}  // namespace
}  // namespace vantrel::devices
