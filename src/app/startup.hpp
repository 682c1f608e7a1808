#pragma once
// Start-up and shut-down of the application core: the log and the start-up
// line, the library folder, and stopping the audio control thread's work
// (a take being recorded is finished, a changed project saved) before the
// process goes away.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/audio_state.hpp"
#include "base/result.hpp"

namespace vantrel::app {

inline constexpr std::string_view system_name = "linux";
inline constexpr std::string_view machine_name = "x86_64";
inline constexpr std::chrono::milliseconds exit_stop_limit{4000};

// "Vantrel {version} on linux x86_64"
std::string startup_line(std::string_view version);

// Starts the log in the application's log folder (the program runs on
// without one when that fails), then logs the start-up line. Gives the
// library folder, not created here.
base::Result<std::filesystem::path> start_log_and_find_library(const AppHandle& app,
                                                               std::string log_token_prefix);

// Asks the audio control thread to stop and waits for its answer at most
// `limit`; a thread that is gone is no reason to wait.
void stop_audio_for_exit(Audio& audio, std::chrono::milliseconds limit = exit_stop_limit);

// The event loop has ended.
void on_run_event(Audio& audio);

// Right before an update's installer takes the program's place: logs it,
// stops the audio work as at exit, and flushes the log.
void close_for_update(Audio& audio);

}  // namespace vantrel::app
