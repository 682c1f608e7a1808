#pragma once
// Start-up and shut-down of the application core: the log and the start-up
// line, the library folder, and stopping the audio control thread's work
// (a take being recorded is finished, a changed project saved) before the
// process goes away.
#include <cstddef>
#include <filesystem>
#include <functional>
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

// The stack of the thread that builds the application's context (the
// bridge, its token and the files that hand them to the page).
inline constexpr std::size_t context_stack_bytes = 8388608;
inline constexpr std::string_view context_thread_failure = "unable to create thread with 8MiB stack";

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for
// it; false when that thread can't be started. What `work` throws is logged
// as a crash of that thread and goes no further.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace vantrel::app
