#include "app/sound_devices.hpp"

#include "devices/asio_host.hpp"

namespace vantrel::app {
namespace {

// The open route; its engine handle has moved to the thread's RunningSound,
// so dropping this stops the device and then the engine goes with it.
class DeviceRoute final : public SoundRoute {
 public:
  explicit DeviceRoute(devices::Sound sound) : sound_(std::move(sound)) {}

 private:
  devices::Sound sound_;
};

}  // namespace

SoundDevices sound_devices_on(devices::SoundLayers layers) {
  auto shared = std::make_shared<const devices::SoundLayers>(std::move(layers));
  SoundDevices out;
  out.open_sound = [shared](
                       const SoundConfig& config,
                       const std::shared_ptr<engine::AudioStatus>& status) -> base::Result<RunningSound> {
    auto opened = devices::open_sound(config, status, *shared);
    if (!opened) return base::fail(std::move(opened.error()));
    RunningSound sound;
    sound.engine = std::move(opened->handle);
    sound.path = opened->path;
    sound.buffer = opened->buffer;
    sound.reported_ms = opened->reported_ms;
    sound.route = std::make_unique<DeviceRoute>(std::move(*opened));
    return sound;
  };
  out.open_asio_panel = [shared](const std::string& input) {
    return devices::open_asio_panel(input, *shared->drivers);
  };
  return out;
}

SoundDevices system_sound_devices() { return sound_devices_on(devices::system_sound_layers()); }

}  // namespace vantrel::app
