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
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "devices/asio_host.hpp"
#include "devices/config.hpp"
#include "devices/exclusive_output.hpp"
#include "devices/portable_route.hpp"
#include "engine/audio_status.hpp"
#include "engine/engine.hpp"
#include "engine/engine_messages.hpp"
#include "platform/audio_host.hpp"
#include "platform/exclusive_endpoint.hpp"
#include "platform/pro_driver.hpp"

namespace vantrel::devices {

inline constexpr std::string_view portable_path = "WASAPI";
inline constexpr std::string_view pro_path = "ASIO";
inline constexpr std::string_view pro_exclusive_path = "ASIO in, WASAPI exclusive out";

// The layers the routes are opened on.
struct SoundLayers {
  platform::AudioHost* host = nullptr;
  const platform::ProDriverRegistry* drivers = &platform::builtin_pro_drivers();
  platform::ExclusiveEndpointOpener open_exclusive;
  std::chrono::milliseconds report_wait = output_report_wait;
};

// The program's own layers: the JACK server's devices, the built-in pro
// drivers and exclusive outputs through ALSA.
SoundLayers system_sound_layers();

struct ProRoute {
  std::unique_ptr<AsioContext> context;
};

struct ProExclusiveRoute {
  std::unique_ptr<AsioContext> context;
  ExclusiveOutputThread output;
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
