#include "app/startup.hpp"

#include <pthread.h>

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

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread{};
  const auto body = [](void* argument) -> void* {
    base::run_thread_top(*static_cast<const std::function<void()>*>(argument));
    return nullptr;
  };
  const bool started =
      ::pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
      ::pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work)) == 0;
  ::pthread_attr_destroy(&attributes);
  if (started) ::pthread_join(thread, nullptr);
  return started;
}

}  // namespace vantrel::app
