#pragma once
// The sound as the audio control thread holds it: whatever keeps the route
// running, the application's end of its engine, and what the route reports.
// Dropping it stops the route first, then lets go of the engine's rings.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/audio_replies.hpp"
#include "base/result.hpp"
#include "engine/audio_status.hpp"
#include "engine/engine_messages.hpp"

namespace vantrel::app {

// The streams or driver session of an open route; its destructor stops them.
class SoundRoute {
 public:
  virtual ~SoundRoute() = default;
};

struct RunningSound {
  engine::EngineHandle engine;          // declared first: dropped after the route
  std::unique_ptr<SoundRoute> route;    // stops the device when dropped
  std::string path;                     // the route's name
  std::optional<std::uint64_t> buffer;  // frames a period, when the route reports it
  std::optional<float> reported_ms;     // the latency the route reports
};

// The device side that the thread opens: the sound, and an ASIO driver's
// control panel.
struct SoundDevices {
  std::function<base::Result<RunningSound>(const SoundConfig&, const std::shared_ptr<engine::AudioStatus>&)>
      open_sound;
  std::function<base::Status(const std::string&)> open_asio_panel;
};

}  // namespace vantrel::app
