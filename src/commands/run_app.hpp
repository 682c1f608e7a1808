#pragma once
// The studio program: one a session; the bridge built and handed to the page,
// the application core started, the commands behind the bridge, the event
// loop on the main thread until the first of SIGINT, SIGTERM or SIGHUP, then
// the audio work stopped in order (later signals are ignored) and the process
// ended.
#include <optional>

#include <string_view>

#include "app/app_handle.hpp"
#include "app/audio_state.hpp"
#include "app/meters.hpp"
#include "app/running_sound.hpp"
#include "base/result.hpp"
#include "commands/managed_states.hpp"
#include "platform/bridge.hpp"

namespace vantrel::commands {

struct LaunchOptions {
  // A descriptor the launcher handed over, to receive the bridge's address
  // and token: "--bridge-fd N".
  std::optional<int> bridge_fd;
};

base::Result<LaunchOptions> parse_launch(int argc, const char* const* argv);

// The sound devices the audio control thread opens.
app::SoundDevices studio_sound_devices();

// The meters' emit: each reading goes to the page as the event "meters";
// it fails once the bridge has stopped, which ends the meters thread.
app::EmitMeters meters_emit(platform::Bridge& bridge);

// Starts the log and writes the start-up line, finds the library folder,
// builds the account, and starts the audio control and meters threads.
base::Status setup_app(app::AppHandle& app, app::AudioParts& audio, ManagedStates& states,
                       app::EmitMeters emit_meters);

// Never returns: the process ends when the event loop does.
[[noreturn]] void run_app(const LaunchOptions& options);

}  // namespace vantrel::commands
