#include "devices/exclusive_output.hpp"

#include <pthread.h>
#include <sched.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "devices/sample_conversion.hpp"

namespace vantrel::devices {
namespace {

constexpr std::chrono::milliseconds failed_wait_pause{5};
constexpr int audio_priority = 70;

// Pairs the wave shape offered to the device with the sample layout that store() writes. Both must
// give the same bytes a frame: the opening silence is sized from block_align, the rendered periods
// from channels times sample_bytes.
struct FormatChoice {
  platform::ExclusiveWaveFormat wave;
  ExclusiveFormat format;
};

// Tried in this order; the first the device takes is used.
constexpr std::array<FormatChoice, 10> formats{{
    {{2, true, 32, 32, 8}, ExclusiveFormat::float32},
    {{2, false, 32, 24, 8}, ExclusiveFormat::int32},
    {{2, false, 32, 32, 8}, ExclusiveFormat::int32},
    {{2, false, 24, 24, 6}, ExclusiveFormat::int24},
    {{2, false, 16, 16, 4}, ExclusiveFormat::int16},
    {{1, true, 32, 32, 4}, ExclusiveFormat::float32},
    {{1, false, 32, 24, 4}, ExclusiveFormat::int32},
    {{1, false, 32, 32, 4}, ExclusiveFormat::int32},
    {{1, false, 24, 24, 3}, ExclusiveFormat::int24},
    {{1, false, 16, 16, 2}, ExclusiveFormat::int16},
}};

std::size_t sample_bytes(ExclusiveFormat format) {
  return format == ExclusiveFormat::int16 ? 2 : format == ExclusiveFormat::int24 ? 3 : 4;
}

// Writes one sample of sample_bytes(format) bytes and leaves moving the pointer to the caller. The
// render loop clamps x to -1..1 first.
void store(ExclusiveFormat format, std::byte* out, float x) noexcept VANTREL_NONBLOCKING {
  switch (format) {
    case ExclusiveFormat::float32:
      return store_float32(out, x);
    case ExclusiveFormat::int32:
      return store_int32(out, x);
    case ExclusiveFormat::int24:
      return store_int24(out, x);
    case ExclusiveFormat::int16:
      return store_int16(out, x);
  }
}

// The thread feeds a device that can't wait: it asks for the real-time
// first-in first-out class, above every ordinary thread. Where that isn't
// allowed it runs at its normal priority.
void raise_to_audio_priority() {
  sched_param param{};
  // Where the class's highest priority is below 70, that maximum is asked for instead, since a
  // value out of range would be refused.
  param.sched_priority = std::min(sched_get_priority_max(SCHED_FIFO), audio_priority);
  (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

// Cubic curve through x1 at m = 0 and x2 at m = 1, with x0 and x3 shaping the slopes. It can
// overshoot its inputs: 0, 1, 1, 0 at m = 0.5 gives 1 + 0.25 - 0.125 = 1.125, which is why the
// renderer clamps afterwards.
float catmull_rom(float x0, float x1, float x2, float x3, float m) noexcept VANTREL_NONBLOCKING {
  return x1 + m * (x2 - x0) / 2.0f + m * m * (x0 - 2.5f * x1 + 2.0f * x2 - x3 / 2.0f) +
         m * m * m * (1.5f * (x1 - x2) + (x3 - x0) / 2.0f);
}

}  // namespace

std::size_t exclusive_ring_frames(std::uint64_t driver_period, std::uint64_t output_period) noexcept {
  // Room for the priming fill, for one more period from either side while
  // the output waits for it, and for a turn of the output that comes late.
  const std::uint64_t primed = output_period + driver_period + 32;
  return std::max<std::uint64_t>(exclusive_ring_floats / 2, 2 * primed);
}

std::string exclusive_error(std::string_view device_text) {
  return fmt::format("exclusive mode refused: {}", device_text);
}

base::Result<ExclusiveStream> open_exclusive_output(std::string_view identifier,
                                                    const platform::ExclusiveEndpointOpener& open) {
  auto opened = open(identifier);
  if (!opened) return base::fail(opened.error());
  std::unique_ptr<platform::ExclusiveEndpoint> endpoint = std::move(*opened);
  const auto minimum = endpoint->minimum_period();
  if (!minimum) return base::fail(minimum.error());

  // The stereo rows come first, so a mono format is chosen only when the device takes none of the
  // stereo ones.
  const auto chosen = std::find_if(formats.begin(), formats.end(), [&](const FormatChoice& choice) {
    return endpoint->supports(choice.wave);
  });
  if (chosen == formats.end()) {
    return base::fail(
        "the output doesn't take 48 kHz in exclusive mode (or another app holds it exclusively)");
  }

  platform::PeriodSetup setup = endpoint->set_period(chosen->wave, *minimum);
  if (setup.answer == platform::PeriodSetup::Answer::not_aligned) {
    // The device runs the period nearest to the wish; ask for exactly that.
    setup = endpoint->set_period(chosen->wave, setup.aligned_frames);
    // Only one correction is tried. A second refusal becomes a plain failure, so the check below
    // handles it and nothing loops.
    if (setup.answer == platform::PeriodSetup::Answer::not_aligned) {
      setup = {platform::PeriodSetup::Answer::failed, 0, "the period isn't aligned"};
    }
  }
  if (setup.answer == platform::PeriodSetup::Answer::failed) return base::fail(exclusive_error(setup.error));

  // The period is read back from the endpoint instead of trusting the wish; buffer sizes, steering
  // and latency all rest on this number.
  const auto frames = endpoint->period_frames();
  if (!frames) return base::fail(frames.error());

  ExclusiveStream stream{.endpoint = std::move(endpoint),
                         .frames = *frames,
                         .channels = chosen->wave.channels,
                         .format = chosen->format,
                         .latency_ms = 0.0f};
  // The device starts from silence; a failure here only costs that.
  const std::vector<std::byte> silence(static_cast<std::size_t>(*frames) * chosen->wave.block_align);
  (void)stream.endpoint->write(silence, *frames);
  // Frames at 48 kHz divided by 48 give milliseconds: 480 frames are 10 ms. When the latency can't
  // be read it stays 0 and the stream still opens.
  if (const auto latency = stream.endpoint->stream_latency()) {
    stream.latency_ms = static_cast<float>(*latency) / 48.0f;
  }
  return stream;
}

// Computes the frame at the current position, then moves the position on by step and pulls in as
// many ring frames as it passed. While unprimed it returns silence and leaves the ring, the
// position and the four-frame window untouched.
StereoFrame read_interpolated(RingReader& reader) noexcept VANTREL_NONBLOCKING {
  if (!reader.primed) return {0.0f, 0.0f};
  const auto m = static_cast<float>(reader.frac);
  const auto& x = reader.x;
  const StereoFrame y{catmull_rom(x[0][0], x[1][0], x[2][0], x[3][0], m),
                      catmull_rom(x[0][1], x[1][1], x[2][1], x[3][1], m)};
  reader.frac += reader.step;
  // A loop, because one step can pass two frames: 0.999 + 1.002 = 2.001 pulls in two and leaves
  // 0.001. With a step of 0.998 from 0, none is pulled.
  while (reader.frac >= 1.0) {
    StereoFrame next = x[3];
    // Popping only whole pairs keeps left and right from swapping. When the ring has no pair, the
    // newest frame is repeated.
    if (reader.ring.available() >= 2) reader.ring.pop(next.data(), 2);
    // The new window is built in full before it is assigned, so the shift reads the old frames
    // although x refers to the same array.
    reader.x = {x[1], x[2], x[3], next};
    reader.frac -= 1.0;
  }
  return y;
}

void render_exclusive_period(RingReader& reader, const ExclusiveStream& stream, engine::AudioStatus& status,
                             std::span<std::byte> out) noexcept VANTREL_NONBLOCKING {
  const std::size_t n = reader.ring.available();
  const std::size_t held = n / 2;
  const auto frames = static_cast<double>(stream.frames);
  status.held_frames.store(held);
  status.out_period.store(stream.frames);
  if (reader.primed) {
    reader.fill += (static_cast<double>(held) - reader.fill) * 0.01;
    reader.step = 1.0 + std::fmin(std::fmax((reader.fill - reader.target - frames) / 48000.0, -0.002), 0.002);
    if (n < 8) {
      reader.primed = false;
      // A ring that runs dry because the driver has stopped filling it is
      // the end of the sound, not a dropout.
      if (!reader.ring.producer_gone()) status.dropouts.fetch_add(1);
    }
  } else {
    // The target rests on the period the driver really runs, which it
    // publishes once it has started; the start request only wished for one.
    if (const std::uint64_t driver = status.in_period.load(); driver != 0) {
      reader.target = static_cast<double>(driver) + 32.0;
    }
    if (static_cast<double>(held) >= frames + reader.target) {
      reader.primed = true;
      reader.fill = static_cast<double>(held);
    }
  }
  const std::size_t bytes = sample_bytes(stream.format);
  std::byte* at = out.data();
  for (std::uint32_t f = 0; f < stream.frames; ++f) {
    const StereoFrame y = read_interpolated(reader);
    const float l = std::fmin(std::fmax(y[0], -1.0f), 1.0f);
    const float r = std::fmin(std::fmax(y[1], -1.0f), 1.0f);
    if (stream.channels == 1) {
      store(stream.format, at, (l + r) * 0.5f);
      at += bytes;
    } else {
      store(stream.format, at, l);
      store(stream.format, at + bytes, r);
      at += 2 * bytes;
    }
  }
}

namespace {
void run_exclusive_output(std::promise<base::Result<float>>& report, std::string_view identifier,
                          base::RingConsumer<float> ring, const std::atomic<bool>& stop,
                          engine::AudioStatus& status, std::uint64_t buffer,
                          const platform::ExclusiveEndpointOpener& open);
}  // namespace

void exclusive_output_thread(std::promise<base::Result<float>> report, std::string identifier,
                             base::RingConsumer<float> ring, std::shared_ptr<std::atomic<bool>> stop,
                             std::shared_ptr<engine::AudioStatus> status, std::uint64_t buffer,
                             platform::ExclusiveEndpointOpener open) {
  // Whatever goes wrong here, the caller learns of it: a thread that ends
  // without a report is "the output thread stopped".
  try {
    // The promise stays in this function and is lent by reference. If an exception ends the thread
    // before a report, destroying the promise makes the waiting future throw future_error.
    run_exclusive_output(report, identifier, std::move(ring), *stop, *status, buffer, open);
  } catch (...) {
  }
}

namespace {

void run_exclusive_output(std::promise<base::Result<float>>& report, std::string_view identifier,
                          base::RingConsumer<float> ring, const std::atomic<bool>& stop,
                          engine::AudioStatus& status, std::uint64_t buffer,
                          const platform::ExclusiveEndpointOpener& open) {
  auto opened = open_exclusive_output(identifier, open);
  if (!opened) {
    report.set_value(base::fail(opened.error()));
    return;
  }
  ExclusiveStream stream = std::move(*opened);
  if (2 * exclusive_ring_frames(buffer, stream.frames) > ring.capacity()) {
    report.set_value(base::fail(
        fmt::format("the output's period of {} frames is too long beside the driver's of {} frames",
                    stream.frames, buffer)));
    return;
  }
  const double target = static_cast<double>(buffer) + 32.0;
  RingReader reader{.ring = std::move(ring), .fill = target, .target = target};
  std::vector<std::byte> period(static_cast<std::size_t>(stream.frames) * stream.channels *
                                sample_bytes(stream.format));
  report.set_value(static_cast<float>(static_cast<double>(stream.frames) + target) / 48.0f +
                   stream.latency_ms);

  raise_to_audio_priority();
  (void)stream.endpoint->start();
  // What the callback wrote before the device ran is stale: play from now.
  std::vector<float> stale(reader.ring.available());
  reader.ring.pop(stale.data(), stale.size() & ~std::size_t{1});
  while (!stop.load()) {
    const platform::EndpointWait waited = stream.endpoint->wait(exclusive_wait);
    if (waited == platform::EndpointWait::failed) {
      // A device that fails at once would otherwise keep this thread spinning.
      std::this_thread::sleep_for(failed_wait_pause);
      continue;
    }
    if (waited != platform::EndpointWait::ready) continue;
    render_exclusive_period(reader, stream, status, period);
    (void)stream.endpoint->write(period, stream.frames);
  }
  stream.endpoint->stop();
}

}  // namespace

ExclusiveOutputThread& ExclusiveOutputThread::operator=(ExclusiveOutputThread&& other) noexcept {
  if (this != &other) {
    // The old thread must end first: assigning over a joinable std::thread terminates the program,
    // and end() needs the old stop flag.
    end();
    stop = std::move(other.stop);
    thread = std::move(other.thread);
  }
  return *this;
}

ExclusiveOutputThread::~ExclusiveOutputThread() { end(); }

void ExclusiveOutputThread::end() noexcept {
  // Set before joining, or the join would wait for a loop that has no reason to finish. A
  // default-built or moved-from object has neither flag nor thread, and both lines do nothing.
  if (stop) stop->store(true);
  if (thread.joinable()) thread.join();
}

base::Result<StartedExclusiveOutput> start_exclusive_output(
    std::string identifier, base::RingConsumer<float> ring, std::shared_ptr<engine::AudioStatus> status,
    std::uint64_t buffer, platform::ExclusiveEndpointOpener open, std::chrono::milliseconds wait) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::promise<base::Result<float>> report;
  // Taken before the promise is moved into the thread.
  std::future<base::Result<float>> answer = report.get_future();
  std::thread thread;
  try {
    thread = std::thread(exclusive_output_thread, std::move(report), std::move(identifier), std::move(ring),
                         stop, std::move(status), buffer, std::move(open));
  } catch (const std::system_error&) {
    return base::fail("the output thread couldn't start");
  }
  if (answer.wait_for(wait) != std::future_status::ready) {
    // It may be stuck in the device; it leaves as soon as it gets out.
    stop->store(true);
    // A joinable std::thread must not be destroyed, and joining could block for as long as the
    // device does. The thread owns or shares all it uses, so it can outlive this call.
    thread.detach();
    return base::fail(fmt::format("the output didn't open within {} seconds", wait.count() / 1000.0));
  }
  // This text stands when get() throws because the thread ended without a report.
  base::Result<float> latency = base::fail("the output thread stopped");
  try {
    latency = answer.get();
  } catch (const std::future_error&) {
  }
  if (!latency) {
    // After reporting an error the thread only has to return, so it needs neither a stop nor a
    // join.
    thread.detach();
    return base::fail(latency.error());
  }
  StartedExclusiveOutput started;
  started.output.stop = std::move(stop);
  started.output.thread = std::move(thread);
  started.latency_ms = *latency;
  return started;
}

base::Result<AsioExclusiveStart> start_asio_exclusive(
    std::string_view driver, std::uint64_t channel, std::uint64_t buffer,
    std::shared_ptr<engine::AudioStatus> status, std::unique_ptr<engine::Engine> engine,
    std::string_view output_name, std::string identifier, platform::ExclusiveEndpointOpener open,
    const platform::ProDriverRegistry& registry, std::chrono::milliseconds wait) {
  // The ring is sized for the driver's period once the driver has chosen it,
  // with the output's taken to be as long (on JACK both run the server's); an
  // output whose period is longer than the ring allows refuses at its start.
  base::RingConsumer<float> consumer;
  const ExclusiveRingMaker make_ring = [&consumer](std::uint32_t frames) {
    auto [producer, made] = base::make_spsc_ring<float>(2 * exclusive_ring_frames(frames, frames));
    consumer = std::move(made);
    return std::move(producer);
  };
  auto asio = start_asio(driver, channel, buffer, status, std::move(engine), make_ring, registry);
  if (!asio) return base::fail(asio.error());
  auto output = start_exclusive_output(std::move(identifier), std::move(consumer), std::move(status),
                                       asio->buffer, std::move(open), wait);
  if (!output) {
    stop_asio(std::move(asio->context));
    return base::fail(fmt::format("{}: {}", output_name, output.error()));
  }
  const float reported = output->latency_ms + asio->input_ms;
  return AsioExclusiveStart{
      .asio = std::move(*asio), .output = std::move(output->output), .reported_ms = reported};
}

}  // namespace vantrel::devices
