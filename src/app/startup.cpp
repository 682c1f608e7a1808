/*
 * Starts the log, writes the start-up line and finds the library folder, and passes the end of the
 * event loop on to the audio stop.
 */
#include "app/startup.hpp"

#include "app/app_folders.hpp"
#include "app/log_file.hpp"
#include "app/shutdown.hpp"
#include "base/logging.hpp"

namespace vantrel::app {

std::string startup_line(std::string_view version) {
  return fmt::format("Vantrel {} on {} {}", version, system_name, machine_name);
}

base::Result<std::filesystem::path> start_log_and_find_library(const AppHandle& app,
                                                               std::string log_token_prefix) {
  // Comes before the first log call so that the start-up line reaches the file; without a log
  // folder the step is skipped.
  if (auto folder = log_folder(*app.desktop)) start_log(*folder, std::move(log_token_prefix));
  base::log(base::LogLevel::info, "vantrel_recorder", "{}", startup_line(app.version));
  return library_folder(*app.desktop);
}

void on_run_event(Audio& audio) { stop_audio_before_exit(audio); }

}  // namespace vantrel::app
