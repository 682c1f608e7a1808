/*
 * Routes log records to one installed logger held in an atomic pointer, and turns uncaught
 * exceptions into crash records. While no logger is installed, log_enabled answers false, and
 * writing and flushing do nothing. The crash hook puts a terminate handler in place that logs the
 * exception's text with the thread's name, flushes, and then runs the handler it replaced.
 */
#include "base/logging.hpp"

#include <errno.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <new>

namespace vantrel::base {
namespace {

std::atomic<Logger*> installed_logger{nullptr};
std::atomic<LogLevel> max_level{LogLevel::info};
std::atomic<std::terminate_handler> previous_terminate{nullptr};

// The name every thread inherits from the process until it is given its own.
std::string_view inherited_name() {
  // Linux keeps at most 15 bytes of a thread name, so a longer program name must be cut the same
  // way to compare equal.
  static const std::string name = std::string(program_invocation_short_name).substr(0, 15);
  return name;
}

[[noreturn]] void crash_terminate() {
  if (const std::exception_ptr error = std::current_exception()) {
    try {
      // Thrown again because current_exception_text needs an exception that is being handled.
      std::rethrow_exception(error);
    } catch (...) {
      log_crash(current_exception_text());
    }
  } else {
    log_crash("terminate called without an exception");
  }
  // Flushed first, since the previous handler is not expected to return.
  flush_log();
  if (const std::terminate_handler previous = previous_terminate.load()) previous();
  std::abort();
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::error:
      return "ERROR";
    case LogLevel::warn:
      return "WARN";
    case LogLevel::info:
      return "INFO";
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::trace:
      return "TRACE";
  }
  return "INFO";
}

bool install_logger(std::unique_ptr<Logger> logger) {
  Logger* expected = nullptr;
  // Only the first caller finds null here. On failure the unique_ptr still owns the refused logger
  // and destroys it.
  if (!installed_logger.compare_exchange_strong(expected, logger.get())) return false;
  (void)logger.release();  // lives until the process ends
  return true;
}

void set_max_log_level(LogLevel level) { max_level.store(level, std::memory_order_relaxed); }

bool log_enabled(LogLevel level, std::string_view target) {
  // Larger values are more detailed: with the limit at info (3), debug (4) stops here without a
  // virtual call.
  if (level > max_level.load(std::memory_order_relaxed)) return false;
  const Logger* logger = installed_logger.load(std::memory_order_acquire);
  return logger != nullptr && logger->enabled(level, target);
}

void write_log(LogLevel level, std::string_view target, std::string_view message) {
  if (Logger* logger = installed_logger.load(std::memory_order_acquire)) logger->log(level, target, message);
}

void flush_log() {
  if (Logger* logger = installed_logger.load(std::memory_order_acquire)) logger->flush();
}

std::string current_thread_name() {
  char name[64] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) name[0] = '\0';
  // On Linux the main thread's id equals the process id.
  const bool main_thread = ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid));
  if (name[0] != '\0' && std::string_view(name) != inherited_name()) return name;
  return main_thread ? "main" : "unnamed";
}

void log_crash(std::string_view info) {
  log(LogLevel::error, crash_target, "a crash on the {} thread: {}", current_thread_name(), info);
}

std::string current_exception_text() {
  try {
    // A bare throw with no exception in flight would end the process through terminate.
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

void install_crash_hook() {
  const std::terminate_handler previous = std::set_terminate(crash_terminate);
  // A second install gets crash_terminate itself back; storing that would make the handler call
  // itself without end.
  if (previous != crash_terminate) previous_terminate.store(previous);
}

}  // namespace vantrel::base
