#pragma once
// The studio program: the application core started, the commands behind the
// bridge, the event loop on the main thread until SIGINT or SIGTERM, then the
// audio work stopped in order and the process ended.
#include <optional>

#include <string_view>

#include "app/app_handle.hpp"
#include "app/audio_state.hpp"
#include "app/running_sound.hpp"
#include "base/result.hpp"
#include "commands/managed_states.hpp"

namespace vantrel::commands {

struct LaunchOptions {
  // A descriptor the launcher handed over, to receive the bridge's address
  // and token: "--bridge-fd N".
  std::optional<int> bridge_fd;
};

base::Result<LaunchOptions> parse_launch(int argc, const char* const* argv);

// The sound devices the audio control thread opens.
app::SoundDevices studio_sound_devices();

// Starts the log and writes the start-up line, finds the library folder,
// builds the account, and starts the audio control and meters threads.
base::Status setup_app(app::AppHandle& app, app::AudioParts& audio, ManagedStates& states);

// Never returns: the process ends when the event loop does.
[[noreturn]] void run_app(const LaunchOptions& options);

}  // namespace vantrel::commands
