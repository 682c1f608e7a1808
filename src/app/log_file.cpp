/*
 * Writes log records to one file per UTC day and turns page notes into such records. FileLog::log
 * filters a record, stamps it once, has it scrubbed and formatted, and only then takes the mutex
 * to choose the day's file and append. That single stamp gives both the file's name and the line's
 * time, so the two agree on the date. The open descriptor, its day, the byte count and the full
 * flag change together under that mutex. The process-wide folder has a mutex of its own, which
 * start_log holds while it installs the logger.
 */
#include "app/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include <array>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t seconds_a_day = 86400;

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a date of the proleptic Gregorian calendar.
CivilDate civil_from_days(std::int64_t days) {
  // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, so the month
  // arithmetic below needs no leap-year case.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days passed so far in the 400-year era, so that dividing by 365 can't run
  // into the next year early.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, hence the 1. For 2024-02-29, day
  // 19782: doe is 8765, yoe 23, doy 365 and mp 11, which gives day 29, month 2 and year 23 + 2000
  // + 1.
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Clamping before any division keeps the day number and the time of day from going negative.
std::int64_t not_before_1970(std::int64_t seconds) { return seconds < 0 ? 0 : seconds; }

// Goes by Unicode properties, not ASCII: accented letters count, and so does any character with a
// numeric type, such as "½".
bool is_letter_or_digit(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Each character of the text (a byte that isn't well-formed UTF-8 stands
// for itself) with its byte span.
template <typename Visit>
void for_each_char(std::string_view text, Visit&& visit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto c = base::next_utf8(text, pos);
    // A failed decode steps over one byte, so malformed text still ends the loop. This relies on
    // next_utf8 leaving pos where it was.
    if (!c) ++pos;
    visit(c, start, pos);
  }
}

bool has_letter_or_digit(std::string_view text) {
  bool found = false;
  for_each_char(text, [&](std::optional<char32_t> c, std::size_t, std::size_t) {
    if (c && is_letter_or_digit(*c)) found = true;
  });
  return found;
}

// The domain without its trailing signs, then whether a '.' stands inside it.
bool looks_like_domain(std::string_view text) {
  // Ends up just past the last letter or digit: "host.org)," is judged as "host.org". The search
  // for the dot starts at 1, so a leading dot doesn't count.
  std::size_t end = 0;
  for_each_char(text, [&](std::optional<char32_t> c, std::size_t, std::size_t next) {
    if (c && is_letter_or_digit(*c)) end = next;
  });
  const std::string_view domain = text.substr(0, end);
  const std::size_t dot = domain.find('.', 1);
  return dot != std::string_view::npos && dot + 1 < domain.size();
}

bool is_email(std::string_view word) {
  for (std::size_t at = word.find('@'); at != std::string_view::npos; at = word.find('@', at + 1)) {
    if (has_letter_or_digit(word.substr(0, at)) && looks_like_domain(word.substr(at + 1))) return true;
  }
  return false;
}

void append_scrubbed_word(std::string& out, std::string_view word, std::string_view token_prefix) {
  // An empty prefix would be found at the start of every word and cut it to "…", so it turns this
  // step off.
  if (!token_prefix.empty()) {
    if (const std::size_t found = word.find(token_prefix); found != std::string_view::npos) {
      out.append(word.substr(0, found + token_prefix.size()));
      out.append("\u2026");
      return;
    }
  }
  if (is_email(word)) {
    out.append("(an email)");
    return;
  }
  out.append(word);
}

bool is_day_file(std::string_view name) {
  return name.size() >= 9 && name.starts_with("recorder-") && name.ends_with(".log");
}

// Whether the file's last bytes are the full notice and its line feed.
bool ends_with_full_notice(int fd, std::uint64_t length) {
  const std::size_t tail = log_full_notice.size() + 1;
  // Without this test the unsigned subtraction below would wrap for a file shorter than the
  // notice. The 64-byte buffer must stay larger than the notice and its line feed, now 26 bytes.
  if (length < tail) return false;
  std::array<std::uint8_t, 64> bytes{};
  const ssize_t n = base::pread_full(fd, bytes.data(), tail, static_cast<off_t>(length - tail));
  if (n != static_cast<ssize_t>(tail)) return false;
  const std::string_view read(reinterpret_cast<const char*>(bytes.data()), tail);
  return read.starts_with(log_full_notice) && read.back() == '\n';
}

std::mutex& start_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Read and set this only while holding start_mutex().
std::optional<fs::path>& folder_cell() {
  static std::optional<fs::path> cell;
  return cell;
}

}  // namespace

std::int64_t system_log_seconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return not_before_1970(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

std::string log_date(std::int64_t seconds) {
  const CivilDate date = civil_from_days(not_before_1970(seconds) / seconds_a_day);
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::string log_time(std::int64_t seconds) {
  const std::int64_t s = not_before_1970(seconds) % seconds_a_day;
  return fmt::format("{} {:02}:{:02}:{:02}Z", log_date(seconds), s / 3600, s / 60 % 60, s % 60);
}

std::string log_file_name(std::int64_t seconds) { return fmt::format("recorder-{}.log", log_date(seconds)); }

std::string scrub_log_message(std::string_view message, std::string_view token_prefix) {
  std::string out;
  out.reserve(message.size());
  std::size_t word_start = 0;
  bool in_word = false;
  for_each_char(message, [&](std::optional<char32_t> c, std::size_t start, std::size_t next) {
    const bool space = c && u_isUWhiteSpace(static_cast<UChar32>(*c));
    // A malformed byte is never a space, so it stays inside its word and doesn't split an address
    // or token in two.
    if (space) {
      if (in_word) append_scrubbed_word(out, message.substr(word_start, start - word_start), token_prefix);
      in_word = false;
      out.append(message.substr(start, next - start));
    } else if (!in_word) {
      in_word = true;
      word_start = start;
    }
  });
  if (in_word) append_scrubbed_word(out, message.substr(word_start), token_prefix);
  return out;
}

std::string format_log_line(std::int64_t seconds, base::LogLevel level, std::string_view target,
                            std::string_view message, std::string_view token_prefix) {
  const std::string scrubbed = scrub_log_message(message, token_prefix);
  std::string line = fmt::format("{} {:<5} {}: ", log_time(seconds), base::log_level_name(level), target);
  for (const char c : scrubbed) {
    line.push_back(c);
    // The indent sets continuation lines apart from new records, which start with a date.
    if (c == '\n') line.append("    ");
  }
  line.push_back('\n');
  return line;
}

bool log_level_enabled(base::LogLevel level, std::string_view target) {
  // Relies on the levels being ordered with the most severe lowest.
  if (level <= base::LogLevel::warn) return true;
  if (level != base::LogLevel::info || target.size() < 5) return false;
  return target.starts_with("vantrel_recorder") || target.starts_with("vtrl_") ||
         target.starts_with("window");
}

FileLog::FileLog(fs::path folder, std::string token_prefix, LogClock clock)
    : folder_(std::move(folder)), token_prefix_(std::move(token_prefix)), clock_(std::move(clock)) {}

bool FileLog::enabled(base::LogLevel level, std::string_view target) const {
  return log_level_enabled(level, target);
}

void FileLog::open_day(std::int64_t day, std::int64_t seconds) {
  // Both are cleared first, so a failed open leaves no day set and the next record tries again,
  // rather than writing to the previous day's file.
  file_.reset();
  day_.reset();
  const fs::path path = folder_ / log_file_name(seconds);
  // Reading is needed for the check of the file's tail. O_APPEND puts each write at the end, and
  // O_NOFOLLOW makes the open fail when the name is a symbolic link.
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return;
  struct stat info {};
  const std::uint64_t length = ::fstat(fd.get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  written_ = length;
  // Recovers the full state after a restart, so a day that was closed with the notice gets no
  // further lines.
  full_ = ends_with_full_notice(fd.get(), length);
  file_ = std::move(fd);
  day_ = day;
}

void FileLog::log(base::LogLevel level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  const std::int64_t seconds = not_before_1970(clock_());
  const std::int64_t day = seconds / seconds_a_day;
  const std::string line = format_log_line(seconds, level, target, message, token_prefix_);
  const std::lock_guard lock(mutex_);
  // Tests for a different day, not a later one: the stamp is taken before the lock, so a record
  // from just before midnight may arrive after a newer one and reopen the earlier file.
  if (!day_ || *day_ != day) open_day(day, seconds);
  if (!file_ || full_ || written_ > log_day_cap) return;
  // The first line that doesn't fit ends the day, even if a shorter one would still fit. With
  // 4194300 bytes written, a 10-byte line passes the cap of 4194303 and the notice is written
  // instead, itself going past the cap.
  if (written_ + line.size() <= log_day_cap) {
    if (base::write_all(file_.get(), line) == 0) written_ += line.size();
    return;
  }
  const std::string notice = fmt::format("{} {}\n", log_time(seconds), log_full_notice);
  if (base::write_all(file_.get(), notice) == 0) written_ += notice.size();
  full_ = true;
}

// Lines are written without a buffer here, so taking the lock just waits for a write in progress.
void FileLog::flush() { const std::lock_guard lock(mutex_); }

void remove_old_logs(const fs::path& folder, std::int64_t now) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!base::is_valid_utf8(name) || !is_day_file(name)) continue;
    struct stat info {};
    // Judges a symbolic link by its own time, not its target's.
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    if (info.st_mtime < now - log_kept_seconds) {
      std::error_code ignored;
      fs::remove(entry.path(), ignored);
    }
  }
}

void make_log_folder(const fs::path& folder) {
  // Only the parents are made here, with default permissions; the log folder itself needs the
  // separate mkdir to get 0700.
  std::error_code ignored;
  fs::create_directories(folder.parent_path(), ignored);
  (void)::mkdir(folder.c_str(), 0700);
}

void start_log(const fs::path& folder, std::string token_prefix) {
  const std::lock_guard lock(start_mutex());
  make_log_folder(folder);
  remove_old_logs(folder, system_log_seconds());
  // A later call still makes its folder and deletes old files, but the first folder and logger
  // stay.
  if (folder_cell()) return;
  folder_cell() = folder;
  base::install_logger(std::make_unique<FileLog>(folder, std::move(token_prefix)));
  base::set_max_log_level(base::LogLevel::info);
  base::install_crash_hook();
}

std::optional<fs::path> started_log_folder() {
  const std::lock_guard lock(start_mutex());
  return folder_cell();
}

std::string note_text(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  std::size_t pos = 0;
  while (pos < text.size() && chars < note_max_chars) {
    const std::size_t start = pos;
    const auto c = base::next_utf8(text, pos);
    // Counts characters read, not written, so escapes can make the result longer than the limit.
    ++chars;
    if (!c) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[pos++]));
    } else if (*c == '\\') {
      // Doubling the backslash keeps a typed "\n" distinct from an escaped line feed.
      out += "\\\\";
    } else if (*c == '\n') {
      out += "\\n";
    } else if (*c == '\r') {
      out += "\\r";
    } else if (*c == '\t') {
      out += "\\t";
    } else if (base::is_control_char(*c) || *c == U'\u2028' || *c == U'\u2029') {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(*c));
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

void write_note(std::string_view level, std::string_view text) {
  const base::LogLevel chosen = level == "warn"    ? base::LogLevel::warn
                                : level == "error" ? base::LogLevel::error
                                                   : base::LogLevel::info;
  // The text goes in as an argument, so braces in a note aren't read as format fields.
  base::log(chosen, "window", "{}", note_text(text));
}

}  // namespace vantrel::app
