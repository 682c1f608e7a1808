#include "commands/run_app.hpp"

#include <unistd.h>

#include <csignal>

#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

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

// _exit runs no exit handlers and flushes no stdio buffers, so the log and stdout are flushed by
// hand first. The length is passed to the format because a string_view need not end in a null
// character.
[[noreturn]] void stop_with(std::string_view message) {
  std::fprintf(stderr, "couldn't start the recorder: %.*s\n", static_cast<int>(message.size()),
               message.data());
  base::flush_log();
  std::fflush(stdout);
  ::_exit(1);
}

[[noreturn]] void exit_with(std::string_view message, int status) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stdout);
  ::_exit(status);
}

// The application's context: the bridge and where the page finds it.
struct StudioContext {
  platform::Bridge* bridge = nullptr;  // lives until the process ends
  std::optional<std::filesystem::path> bridge_file;
  std::vector<std::string> warnings;  // ways of handing over that failed while another worked
};

// Opens the bridge and hands its address and token to the page, in
// bridge.json and on the launcher's descriptor; fails when neither works,
// since a studio that no page can reach is of no use.
base::Result<StudioContext> build_context(const LaunchOptions& options, platform::BridgeHandler handler) {
  platform::BridgeSettings settings;
  settings.body_cap = &Dispatcher::body_cap;
  auto opened = platform::Bridge::open(std::move(settings), std::move(handler));
  if (!opened) return base::fail(opened.error());
  StudioContext context;
  context.bridge = opened->release();
  const platform::Bridge& bridge = *context.bridge;

  std::string file_failure;
  if (auto runtime = platform::runtime_folder()) {
    auto written = platform::write_bridge_file(*runtime, bridge.url(), bridge.token());
    if (written) {
      context.bridge_file = *written;
    } else {
      file_failure = written.error();
      context.warnings.push_back(file_failure);
    }
  } else {
    file_failure = runtime.error();
  }
  std::string fd_failure = "no --bridge-fd was given";
  if (options.bridge_fd) {
    auto handed = platform::write_bridge_fd(*options.bridge_fd, bridge.url(), bridge.token());
    fd_failure = handed ? std::string() : handed.error();
    if (!handed) context.warnings.push_back(fd_failure);
  }
  if (!context.bridge_file && !fd_failure.empty()) {
    return base::fail("the page has no way to reach the studio: " + file_failure + "; " + fd_failure);
  }
  return context;
}

}  // namespace

app::EmitMeters meters_emit(platform::Bridge& bridge) {
  return [&bridge](const app::MeterReading& reading) {
    return bridge.emit("meters", meter_reading_json(reading));
  };
}

base::Status setup_app(app::AppHandle& app, app::AudioParts& audio, ManagedStates& states,
                       app::EmitMeters emit_meters) {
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
  auto meters = app::start_meters_thread(audio.shared, std::move(emit_meters));
  if (!meters) return base::fail(meters.error());
  meters->detach();
  return {};
}

app::SoundDevices studio_sound_devices() { return app::system_sound_devices(); }

base::Result<LaunchOptions> parse_launch(int argc, const char* const* argv) {
  LaunchOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A --bridge-fd in last place has no number after it, so it falls through to the unknown
    // argument error. When the option is repeated, the last number wins.
    if (arg == "--bridge-fd" && i + 1 < argc) {
      const std::string_view number = argv[++i];
      int fd = -1;
      const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
      // The whole text must be a number of zero or more: "7" passes, "7x" stops short of the end,
      // "-1" parses but is negative, and an empty text or one too large for an int gives an error
      // code.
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
  // One studio a session, before anything is started: a second one would
  // take bridge.json over and write the same projects. Without the folder
  // there is no lock and no bridge.json either; the hand-over says why.
  if (auto runtime = platform::runtime_folder()) {
    if (auto locked = platform::hold_launch_lock(*runtime);
        !locked && locked.error() == platform::running_already) {
      stop_with(locked.error());
    }
  }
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
  auto* pool = new BlockingPool();
  auto* dispatcher = new Dispatcher(Context{states, app, pool});
  add_all_commands(*dispatcher);

  base::Result<StudioContext> built = base::fail("building the application's context ended without a result");
  const bool ran = app::run_on_thread_with_stack(app::context_stack_bytes, [&] {
    built = build_context(options, [dispatcher](platform::BridgeCall call, Responder answer) {
      return dispatcher->invoke(std::move(call), std::move(answer));
    });
  });
  if (!ran) exit_with(app::context_thread_failure, 1);
  if (!built) exit_with(built.error(), 101);
  platform::Bridge* bridge = built->bridge;
  app->emit = [bridge](std::string_view event, std::string payload) {
    bridge->emit(event, std::move(payload));
  };
  const auto remove_own_bridge_file = [&] {
    if (built->bridge_file) platform::remove_bridge_file(*built->bridge_file, bridge->url(), bridge->token());
  };

  // After the log, which then names the store that keeps the sign-in.
  if (auto set_up = setup_app(*app, *audio, *states, meters_emit(*bridge)); !set_up) {
    remove_own_bridge_file();
    stop_with(set_up.error());
  }
  for (const auto& warning : built->warnings)
    base::log(base::LogLevel::warn, "vantrel_recorder", "{}", warning);
  base::log(base::LogLevel::info, "vantrel_recorder", "the command bridge listens at {}", bridge->url());
  std::printf("bridge: %s\n", bridge->url().c_str());
  if (built->bridge_file) std::printf("bridge file: %s\n", built->bridge_file->c_str());
  std::fflush(stdout);

  bridge->run();

  app::on_run_event(*audio->audio);
  remove_own_bridge_file();
  base::flush_log();
  std::fflush(stdout);
  ::_exit(0);
}

}  // namespace vantrel::commands
