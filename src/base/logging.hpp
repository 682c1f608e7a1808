#pragma once
// The process-wide logging facade: one logger for the whole process, records
// with a level, a target (the module's path or a fixed name) and a message.
// The level is tested before anything is formatted, so a record that will not
// be written costs one comparison and one virtual call. Any thread may log;
// real-time code never does.
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace vantrel::base {

enum class LogLevel : std::uint8_t { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// The level in capitals: "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view log_level_name(LogLevel level);

class Logger {
 public:
  virtual ~Logger() = default;
  // Whether records of this level and target are written.
  virtual bool enabled(LogLevel level, std::string_view target) const = 0;
  // Writes one record; never fails toward the caller.
  virtual void log(LogLevel level, std::string_view target, std::string_view message) = 0;
  // Every record logged so far has reached the file.
  virtual void flush() = 0;
};

// Installs the process's logger unless one is installed already; answers
// whether this one was taken. The logger lives until the process ends.
bool install_logger(std::unique_ptr<Logger> logger);

// Records above this level are never built (Info from the start).
void set_max_log_level(LogLevel level);

bool log_enabled(LogLevel level, std::string_view target);
// Hands one built record to the logger (which checks `enabled` itself).
void write_log(LogLevel level, std::string_view target, std::string_view message);
void flush_log();

template <typename... Args>
void log(LogLevel level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!log_enabled(level, target)) return;
  try {
    write_log(level, target, fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
    // Out of memory while formatting: the line is lost, the caller goes on.
  }
}

// The target of crash lines.
inline constexpr std::string_view crash_target = "vantrel_recorder::crash";

// The calling thread's name for a crash line: its own name; for a thread
// that never got one, "main" on the main thread and "unnamed" on any other.
std::string current_thread_name();

// Logs "a crash on the {thread} thread: {info}" at Error for the calling thread.
void log_crash(std::string_view info);

// The description of the exception being handled (inside a catch block).
std::string current_exception_text();

// Runs a thread's body; anything it throws is logged as a crash of the
// calling thread and goes no further. Answers whether the body returned.
template <typename Body>
bool run_thread_top(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (...) {
    log_crash(current_exception_text());
    return false;
  }
}

// Wraps the process's terminate handler: an exception nobody caught is
// logged as a crash of its thread before the previous handler runs.
void install_crash_hook();

}  // namespace vantrel::base
