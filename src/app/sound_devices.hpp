#pragma once
// The sound routes as the audio control thread opens them: the route that
// the device choice names, on the given layers, held until the thread lets
// it go.
#include "app/running_sound.hpp"
#include "devices/sound.hpp"

namespace vantrel::app {

// Routes on these layers; the pro drivers' panels from the layers' registry.
SoundDevices sound_devices_on(devices::SoundLayers layers);

// Routes on the system's own layers.
SoundDevices system_sound_devices();

}  // namespace vantrel::app
