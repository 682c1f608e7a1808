#pragma once
// The running sound: `open_sound` turns a device choice into one of three
// routes to the audio interface and gives back what keeps it alive.
//
// - Portable: a shared-mode input and output of the audio host;
// - Asio: a pro driver for input and output;
// - AsioExclusive: a pro driver for input, and an output endpoint opened
//   exclusively, fed through a ring by a thread of its own.
//
// Every start builds a new engine and new rings. Dropping the `Sound` stops
// its route in order (inputs before the outputs they feed) and waits for the
// device threads; there is no other stop.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "base/result.hpp"
#include "base/spsc_ring.hpp"
#include "devices/config.hpp"
#include "devices/portable_route.hpp"
#include "engine/audio_status.hpp"
#include "engine/engine.hpp"
#include "engine/engine_messages.hpp"
#include "platform/audio_host.hpp"

namespace vantrel::devices {

inline constexpr std::string_view portable_path = "WASAPI";
inline constexpr std::string_view pro_path = "ASIO";
inline constexpr std::string_view pro_exclusive_path = "ASIO in, WASAPI exclusive out";
inline constexpr std::size_t exclusive_ring_samples = 24000;  // interleaved stereo
inline constexpr std::chrono::seconds exclusive_report_wait{5};

// A running pro driver as its start gives it: dropping `context` stops the
// driver, disposes its buffers and releases it.
struct ProStart {
  std::shared_ptr<void> context;
  std::uint32_t buffer = 0;  // frames per half buffer in use
  float input_ms = 0.0f;
  float output_ms = 0.0f;
};

// Starts a pro driver by name on the engine; the engine and the ring
// producer are consumed either way.
using StartPro = std::function<base::Result<ProStart>(
    std::string_view driver, std::uint64_t channel, std::uint64_t buffer,
    std::shared_ptr<engine::AudioStatus> status, std::unique_ptr<engine::Engine> engine,
    std::optional<base::RingProducer<float>> exclusive_ring)>;

// The exclusive output thread's first and only report: its latency in ms.
using OutputReport = std::promise<base::Result<float>>;

struct ExclusiveThreadArgs {
  OutputReport report;
  std::string endpoint_id;
  base::RingConsumer<float> ring;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<engine::AudioStatus> status;
  std::uint64_t buffer = 0;
};

// The body of the exclusive output thread: one report, then it renders until
// `stop` is set.
using ExclusiveThreadBody = std::function<void(ExclusiveThreadArgs)>;

// The layers the routes are opened on. Without a pro side, an input named
// as a pro driver fails with the pro side's missing-driver message.
struct SoundLayers {
  platform::AudioHost* host = nullptr;
  StartPro start_pro;
  ExclusiveThreadBody exclusive_thread;
  std::chrono::milliseconds report_wait = exclusive_report_wait;
};

struct ExclusiveOutput {
  std::shared_ptr<std::atomic<bool>> stop;
  std::thread thread;

  // Sets `stop` and joins the thread.
  void end();
};

struct ProRoute {
  ProStart driver;
};

struct ProExclusiveRoute {
  ProStart driver;
  ExclusiveOutput output;
};

using SoundRoute =
    std::variant<std::monostate, std::unique_ptr<PortableStreams>, ProRoute, ProExclusiveRoute>;

class Sound {
 public:
  Sound() = default;
  Sound(Sound&&) noexcept = default;
  Sound& operator=(Sound&& other) noexcept;
  ~Sound();

  SoundRoute route;
  std::shared_ptr<engine::AudioStatus> status;
  engine::EngineHandle handle;
  std::optional<std::uint64_t> buffer;  // absent: the system's own period
  std::string path;
  std::optional<float> reported_ms;

 private:
  void end() noexcept;
};

// Resets the live values, builds a fresh engine and starts the route that
// `config.input` names. On a message nothing of the attempt is left running.
// May block the calling thread (at most `report_wait` for the exclusive
// output thread's report).
base::Result<Sound> open_sound(const Config& config, std::shared_ptr<engine::AudioStatus> status,
                               const SoundLayers& layers);

}  // namespace vantrel::devices
