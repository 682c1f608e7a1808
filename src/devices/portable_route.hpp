#pragma once
// The shared-mode route: an input stream and an output stream of the audio
// host, each calling back on its own thread. The input callback meters the
// input, feeds the latency probe and pushes the chosen channel, converted to
// 48000 Hz when the device runs at another rate, into the input ring; the
// output callback takes it from there, renders the engine and keeps the
// ring's fill between a floor and a ceiling, so two device clocks that drift
// apart cost a rare skip or gap, never a growing delay.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/spsc_ring.hpp"
#include "devices/config.hpp"
#include "dsp/resampler.hpp"
#include "engine/audio_status.hpp"
#include "engine/engine.hpp"
#include "engine/latency_probe.hpp"
#include "platform/audio_host.hpp"

namespace vantrel::devices {

inline constexpr std::size_t input_ring_samples = 12000;
inline constexpr std::size_t render_block = 1024;
inline constexpr std::uint32_t route_rate = 48000;
inline constexpr std::string_view portable_log_target = "vtrl_device::portable";

// Hands the engine from the application side to the output callback once:
// filled before the streams start, emptied by the first output callback, in
// one atomic exchange that never waits. An engine never taken is freed with
// the slot.
class EngineSlot {
 public:
  EngineSlot() = default;
  EngineSlot(const EngineSlot&) = delete;
  EngineSlot& operator=(const EngineSlot&) = delete;
  ~EngineSlot();

  // Application side; an engine already there is dropped.
  void put(std::unique_ptr<engine::Engine> engine);
  // Real-time side: the engine, or none when the slot is empty.
  engine::Engine* take() noexcept VANTREL_NONBLOCKING;

 private:
  std::atomic<engine::Engine*> engine_{nullptr};
};

struct InputState {
  std::optional<dsp::Resampler> resampler;  // present when the input is not at 48000 Hz
  std::optional<std::chrono::steady_clock::time_point> last_callback;
  std::unique_ptr<engine::ProbeDetector> detector;
  std::shared_ptr<engine::AudioStatus> status;
  base::RingProducer<float> ring;
  std::uint64_t channels = 0;
};

struct OutputState {
  std::array<float, render_block> input{};
  std::array<float, render_block> left{};
  std::array<float, render_block> right{};
  std::unique_ptr<engine::Engine> engine;  // taken from the slot by the first callback that finds it
  std::shared_ptr<engine::AudioStatus> status;
  std::shared_ptr<EngineSlot> slot;
  base::RingConsumer<float> ring;
  std::uint64_t channels = 0;
  engine::ProbeBurst burst;
  bool priming = true;  // the engine hears silence and the ring is not read
};

// The two streams. Closing stops the input first, so the ring's producer is
// gone before the output that empties it.
struct PortableStreams {
  std::unique_ptr<platform::AudioStream> input;
  std::unique_ptr<platform::AudioStream> output;

  PortableStreams() = default;
  PortableStreams(PortableStreams&&) noexcept = default;
  PortableStreams& operator=(PortableStreams&&) noexcept;
  ~PortableStreams();  // closes the input stream, then the output stream
};

struct PortableOpened {
  std::unique_ptr<PortableStreams> streams;
  std::optional<std::uint64_t> buffer;  // the config's buffer when the fixed period ran
};

enum class DeviceKind : std::uint8_t { input, output };

// "input" or "output".
std::string_view device_kind_name(DeviceKind kind) noexcept;

// The device's name as the layer reports it, or none when it can't be read.
std::optional<std::string> device_name(platform::AudioHost& host, const platform::AudioDevice& device);

// The first device of that kind whose name is exactly `wanted`.
base::Result<platform::AudioDevice> find_device(
    platform::AudioHost& host, const base::Result<std::vector<platform::AudioDevice>>& listed,
    std::string_view wanted, DeviceKind kind);

// Opens the route; the engine is consumed either way.
base::Result<PortableOpened> open_portable(const Config& config, std::shared_ptr<engine::AudioStatus> status,
                                           std::unique_ptr<engine::Engine> engine, platform::AudioHost& host);

// One attempt at building and starting both streams. Takes the engine out
// of `engine` only once both streams are built.
base::Result<std::unique_ptr<PortableStreams>> start_portable_streams(
    platform::AudioHost& host, const platform::AudioDevice& input, const platform::AudioDevice& output,
    const platform::StreamConfig& input_config, std::uint16_t output_channels,
    std::optional<std::uint32_t> period, std::shared_ptr<engine::AudioStatus> status,
    std::unique_ptr<engine::Engine>& engine);

// The data callbacks, one input callback per accepted sample format.
void portable_input_f32(InputState& state, std::span<const float> samples) noexcept VANTREL_NONBLOCKING;
void portable_input_i32(InputState& state,
                        std::span<const std::int32_t> samples) noexcept VANTREL_NONBLOCKING;
void portable_input_i16(InputState& state,
                        std::span<const std::int16_t> samples) noexcept VANTREL_NONBLOCKING;
void portable_output_callback(OutputState& state, std::span<float> samples) noexcept VANTREL_NONBLOCKING;

// The error callbacks log the layer's text at Warn and change nothing else.
void on_input_error(const std::string& error);
void on_output_error(const std::string& error);

}  // namespace vantrel::devices
