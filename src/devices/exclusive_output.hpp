#pragma once
// The exclusive output: a thread that plays the exclusive ring, which the
// pro driver's callback fills, on a device opened for this program alone at
// 48000 Hz. The two devices run on different clocks, so the thread reads the
// ring through a cubic interpolator whose speed it steers by at most ±0.2 %
// to hold the ring's fill near its target. It reports once when the device is
// open (its latency, or a message), then renders until told to stop.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/realtime.hpp"
#include "base/result.hpp"
#include "base/spsc_ring.hpp"
#include "devices/asio_host.hpp"
#include "engine/audio_status.hpp"
#include "platform/exclusive_endpoint.hpp"

namespace vantrel::devices {

inline constexpr std::size_t exclusive_ring_floats = 24000;  // 12000 interleaved stereo frames
inline constexpr std::chrono::milliseconds exclusive_wait{500};
inline constexpr std::chrono::seconds output_report_wait{5};

enum class ExclusiveFormat : std::uint8_t { float32 = 0, int32 = 1, int24 = 2, int16 = 3 };

struct ExclusiveStream {
  std::unique_ptr<platform::ExclusiveEndpoint> endpoint;
  std::uint32_t frames = 0;  // frames a period
  std::uint16_t channels = 2;
  ExclusiveFormat format = ExclusiveFormat::float32;
  float latency_ms = 0.0f;
};

using StereoFrame = std::array<float, 2>;

// The thread's reading state.
struct RingReader {
  base::RingConsumer<float> ring;
  std::array<StereoFrame, 4> x{};  // the last four frames read, oldest first
  double frac = 0.0;               // the playing position between x[1] and x[2]
  double step = 1.0;               // ring frames advanced per output frame
  double fill = 0.0;               // the smoothed number of frames in the ring
  double target = 0.0;             // the wished fill: the driver's buffer + 32
  bool primed = false;             // false: nothing is read and silence plays
};

// Frames the exclusive ring must hold for a driver and an output of these
// periods: twice the fill the output primes at (its period, the driver's and
// 32 frames), and never fewer than the least ring's 12000.
std::size_t exclusive_ring_frames(std::uint64_t driver_period, std::uint64_t output_period) noexcept;

// Opens the device and picks its format and period.
base::Result<ExclusiveStream> open_exclusive_output(std::string_view identifier,
                                                    const platform::ExclusiveEndpointOpener& open);

std::string exclusive_error(std::string_view device_text);

// The next output frame.
StereoFrame read_interpolated(RingReader& reader) noexcept VANTREL_NONBLOCKING;

// One turn's steering and one period of output in the stream's format.
void render_exclusive_period(RingReader& reader, const ExclusiveStream& stream, engine::AudioStatus& status,
                             std::span<std::byte> out) noexcept VANTREL_NONBLOCKING;

// The body of the exclusive output thread. `buffer` is the frames a period
// of the pro driver that fills the ring.
void exclusive_output_thread(std::promise<base::Result<float>> report, std::string identifier,
                             base::RingConsumer<float> ring, std::shared_ptr<std::atomic<bool>> stop,
                             std::shared_ptr<engine::AudioStatus> status, std::uint64_t buffer,
                             platform::ExclusiveEndpointOpener open);

// The running thread; ending it sets `stop` and joins it.
struct ExclusiveOutputThread {
  std::shared_ptr<std::atomic<bool>> stop;
  std::thread thread;

  ExclusiveOutputThread() = default;
  ExclusiveOutputThread(ExclusiveOutputThread&&) noexcept = default;
  ExclusiveOutputThread& operator=(ExclusiveOutputThread&&) noexcept;
  ~ExclusiveOutputThread();

 private:
  void end() noexcept;
};

struct StartedExclusiveOutput {
  ExclusiveOutputThread output;
  float latency_ms = 0.0f;
};

// Starts the thread and waits, at most `wait`, for its report. A thread that
// doesn't answer in time is told to stop and let go.
base::Result<StartedExclusiveOutput> start_exclusive_output(
    std::string identifier, base::RingConsumer<float> ring, std::shared_ptr<engine::AudioStatus> status,
    std::uint64_t buffer, platform::ExclusiveEndpointOpener open,
    std::chrono::milliseconds wait = output_report_wait);

// The pro driver's input with the exclusive output, started as one: the
// driver first, so that the ring's target and the reported latency rest on
// the buffer size the driver really runs, then the output thread. Gives
// what `start_asio` gives, with the output thread and the latency to report
// (the output's plus the driver's input latency). Messages of the output are
// "{output}: {error}".
struct AsioExclusiveStart {
  AsioStart asio;
  ExclusiveOutputThread output;
  float reported_ms = 0.0f;
};

base::Result<AsioExclusiveStart> start_asio_exclusive(
    std::string_view driver, std::uint64_t channel, std::uint64_t buffer,
    std::shared_ptr<engine::AudioStatus> status, std::unique_ptr<engine::Engine> engine,
    std::string_view output_name, std::string identifier, platform::ExclusiveEndpointOpener open,
    const platform::ProDriverRegistry& registry = platform::builtin_pro_drivers(),
    std::chrono::milliseconds wait = output_report_wait);

}  // namespace vantrel::devices
