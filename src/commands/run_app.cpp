#include "commands/run_app.hpp"

#include <unistd.h>

#include <csignal>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "app/audio_control.hpp"
#include "app/meters.hpp"
#include "app/sound_devices.hpp"
#include "app/startup.hpp"
#include "app/updates.hpp"
#include "base/logging.hpp"
#include "commands/all_commands.hpp"
#include "commands/audio_replies_json.hpp"
#include "platform/bridge_handoff.hpp"
#include "site/account.hpp"
#include "site/site_settings.hpp"

namespace vantrel::commands {
namespace {

[[noreturn]] void stop_with(std::string_view message) {
  std::fprintf(stderr, "couldn't start the recorder: %.*s\n", static_cast<int>(message.size()),
               message.data());
  base::flush_log();
  std::fflush(stdout);
  ::_exit(1);
}

}  // namespace

base::Status setup_app(app::AppHandle& app, app::AudioParts& audio, ManagedStates& states) {
  auto library = app::start_log_and_find_library(app, std::string(site::default_app_token_prefix));
  if (!library) return base::fail(library.error());
  auto account = site::start_system_account();
  if (!account) return base::fail(account.error());
  states.manage(std::shared_ptr<site::Account>(std::move(*account)));

  // The long-lived threads: never joined, they run until the process ends.
  app::AudioThreadSetup setup{*library, audio.shared, studio_sound_devices(), app.desktop, {}};
  auto control = app::start_audio_thread(std::move(audio.requests), std::move(setup));
  if (!control) return base::fail(control.error());
  control->detach();
  auto meters = app::start_meters_thread(audio.shared, [&app](const app::MeterReading& reading) {
    app.send_event("meters", meter_reading_json(reading));
    return true;
  });
  if (!meters) return base::fail(meters.error());
  meters->detach();
  return {};
}

app::SoundDevices studio_sound_devices() { return app::system_sound_devices(); }

base::Result<LaunchOptions> parse_launch(int argc, const char* const* argv) {
  LaunchOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--bridge-fd" && i + 1 < argc) {
      const std::string_view number = argv[++i];
      int fd = -1;
      const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
      if (error != std::errc() || end != number.data() + number.size() || fd < 0) {
        return base::fail("--bridge-fd takes a descriptor number, not " + std::string(number));
      }
      options.bridge_fd = fd;
    } else {
      return base::fail("unknown argument " + std::string(arg) + " (the studio takes only --bridge-fd N)");
    }
  }
  return options;
}

void run_app(const LaunchOptions& options) {
  // A launcher that closed its end of the descriptor, or a client gone
  // mid-answer, is an error to report, not a reason to end the program.
  ::signal(SIGPIPE, SIG_IGN);
  // Everything here lives until the process ends: threads that still run at
  // the end never meet a destroyed object.
  auto* app = new app::AppHandle();
  app->desktop = platform::make_system_desktop();
  auto* audio = new app::AudioParts(app::make_audio_state());
  auto* states = new ManagedStates();
  states->manage(audio->audio);
  const std::string version = app->version;
  states->manage(std::make_shared<app::Updates>(app::built_in_updater_config(),
                                                [version] { return app::this_system(version); }));
  app::remove_abandoned_downloads();

  // After the log, which then names the store that keeps the sign-in.
  if (auto set_up = setup_app(*app, *audio, *states); !set_up) stop_with(set_up.error());

  auto* pool = new BlockingPool();
  auto* dispatcher = new Dispatcher(Context{states, app, pool});
  add_all_commands(*dispatcher);

  platform::BridgeSettings settings;
  settings.body_cap = &Dispatcher::body_cap;
  auto opened =
      platform::Bridge::open(std::move(settings), [dispatcher](platform::BridgeCall call, Responder answer) {
        return dispatcher->invoke(std::move(call), std::move(answer));
      });
  if (!opened) stop_with(opened.error());
  platform::Bridge* bridge = opened->release();
  app->emit = [bridge](std::string_view event, std::string payload) {
    bridge->emit(event, std::move(payload));
  };

  std::optional<std::filesystem::path> bridge_file;
  if (auto runtime = platform::runtime_folder()) {
    auto written = platform::write_bridge_file(*runtime, bridge->url(), bridge->token());
    if (written) {
      bridge_file = *written;
    } else {
      base::log(base::LogLevel::warn, "vantrel_recorder", "{}", written.error());
    }
  }
  if (options.bridge_fd) {
    if (auto handed = platform::write_bridge_fd(*options.bridge_fd, bridge->url(), bridge->token());
        !handed) {
      base::log(base::LogLevel::warn, "vantrel_recorder", "{}", handed.error());
    }
  }
  base::log(base::LogLevel::info, "vantrel_recorder", "the command bridge listens at {}", bridge->url());
  std::printf("bridge: %s\n", bridge->url().c_str());
  if (bridge_file) std::printf("bridge file: %s\n", bridge_file->c_str());
  std::fflush(stdout);

  bridge->run();

  app::on_run_event(*audio->audio);
  if (bridge_file) ::unlink(bridge_file->c_str());
  base::flush_log();
  std::fflush(stdout);
  ::_exit(0);
}

}  // namespace vantrel::commands
