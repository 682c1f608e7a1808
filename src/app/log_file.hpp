#pragma once
// The daily log file: "recorder-{UTC date}.log" in the log folder, at most
// 4 MiB a day, kept 7 days, every line scrubbed of e-mail addresses and of
// what follows the prefix of a sign-in token. Lines are formatted and
// scrubbed on the calling thread; only the day check, the file switch and the
// write happen under the logger's mutex, so lines never interleave.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/logging.hpp"
#include "base/posix_file.hpp"

namespace vantrel::app {

// The most a day file holds before the notice that ends it.
inline constexpr std::uint64_t log_day_cap = 0x3FFFFF;
inline constexpr std::int64_t log_kept_seconds = 7 * 86400;
inline constexpr std::string_view log_full_notice = "the log is full for today";
// The longest note from the page, in characters.
inline constexpr std::size_t note_max_chars = 4000;

// Seconds since 1970 from the system's precise clock; 0 before 1970.
std::int64_t system_log_seconds();
using LogClock = std::function<std::int64_t()>;

// "2026-03-04" and "2026-03-04 05:06:07Z" for whole seconds since 1970
// (negative counts as 0), by the proleptic Gregorian calendar.
std::string log_date(std::int64_t seconds);
std::string log_time(std::int64_t seconds);
std::string log_file_name(std::int64_t seconds);

// The message with every e-mail address replaced by "(an email)" and every
// word holding the token prefix cut after it with "…".
std::string scrub_log_message(std::string_view message, std::string_view token_prefix);

// One whole line: time, level padded to 5, target, ": ", the scrubbed
// message with its continuation lines indented by 4, a line feed.
std::string format_log_line(std::int64_t seconds, base::LogLevel level, std::string_view target,
                            std::string_view message, std::string_view token_prefix);

// Whether a record of this level and target is written: Error and Warn
// always; Info for the application's ("vantrel_recorder…"), the libraries'
// ("vtrl_…") and the window's targets.
bool log_level_enabled(base::LogLevel level, std::string_view target);

class FileLog final : public base::Logger {
 public:
  FileLog(std::filesystem::path folder, std::string token_prefix, LogClock clock = system_log_seconds);

  bool enabled(base::LogLevel level, std::string_view target) const override;
  void log(base::LogLevel level, std::string_view target, std::string_view message) override;
  void flush() override;

 private:
  void open_day(std::int64_t day, std::int64_t seconds);

  const std::filesystem::path folder_;
  const std::string token_prefix_;
  const LogClock clock_;
  std::mutex mutex_;
  std::optional<std::int64_t> day_;  // the UTC day of the open file
  base::UniqueFd file_;
  std::uint64_t written_ = 0;
  bool full_ = false;  // the day's file ends with the full notice
};

// Deletes the day files ("recorder-{date}.log") last written more than 7 days
// before `now`; other entries stay whatever their age.
void remove_old_logs(const std::filesystem::path& folder, std::int64_t now);

// Makes the log folder with its parents. The lines name projects and paths,
// so a folder made here is the user's alone (0700), as each day file is
// (0600); a folder that is there already is left as it is. Failures are
// silent.
void make_log_folder(const std::filesystem::path& folder);

// Once per process: makes the folder, deletes old day files, remembers the
// folder, installs a FileLog as the process's logger and the crash hook.
// Failures are silent: the program runs on without a log.
void start_log(const std::filesystem::path& folder, std::string token_prefix);

// The folder the log started in; none when it did not start.
std::optional<std::filesystem::path> started_log_folder();

// The page's note: "warn" logs at Warn, "error" at Error, any other word at
// Info; the text cut to 4000 characters and its control characters escaped,
// so one note is one line. Target "window".
void write_note(std::string_view level, std::string_view text);

// The note's text as it is logged.
std::string note_text(std::string_view text);

}  // namespace vantrel::app
