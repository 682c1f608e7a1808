#pragma once
// Start-up and shut-down of the application core: the log and the start-up
// line, the library folder, and stopping the audio control thread's work
// (a take being recorded is finished, a changed project saved) before the
// process goes away.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/audio_state.hpp"
#include "base/result.hpp"

namespace vantrel::app {

inline constexpr std::string_view system_name = "linux";
inline constexpr std::string_view machine_name = "x86_64";

// "Vantrel {version} on linux x86_64"
std::string startup_line(std::string_view version);

// Starts the log in the application's log folder (the program runs on
// without one when that fails), then logs the start-up line. Gives the
// library folder, not created here.
base::Result<std::filesystem::path> start_log_and_find_library(const AppHandle& app,
                                                               std::string log_token_prefix);

// The event loop has ended: the audio work is stopped as before any exit.
void on_run_event(Audio& audio);

}  // namespace vantrel::app
