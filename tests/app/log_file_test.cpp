/*
 * Tests the functions that turn times, messages and levels into text and decisions, and then
 * FileLog writing real files in a temporary folder. The clock is handed in, so a test chooses the
 * second at which a line is written. That clock picks the day's file, while the daily cap depends
 * on what the file already holds, also after a restart.
 */
#include "app/log_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <string>

#include "support/file_bytes.hpp"
#include "support/temp_folder.hpp"

namespace vantrel::app {
namespace {

using base::LogLevel;
using testing::file_text;

constexpr std::string_view prefix = "vtrl_tok_";
constexpr std::int64_t day_one = 1772582400;  // 2026-03-04 00:00:00 UTC

TEST(LogFile, DatesAndTimesAreUtcGregorian) {
  EXPECT_EQ(log_time(0), "1970-01-01 00:00:00Z");
  // Times before 1970 are held at the epoch. The next case is a leap day in a century year, which
  // exists because 2000 divides by 400.
  EXPECT_EQ(log_time(-5), "1970-01-01 00:00:00Z");
  EXPECT_EQ(log_time(951782400 + 3 * 3600 + 4 * 60 + 5), "2000-02-29 03:04:05Z");
  EXPECT_EQ(log_file_name(day_one + 86399), "recorder-2026-03-04.log");
}

TEST(LogFile, ScrubsEmailsAndTokens) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // An email takes its whole word with it, so the brackets and comma around the second address go
  // too, while near misses stay untouched. A token keeps its prefix and loses the rest up to the
  // space.
  const Case cases[] = {
      {"signed in as ann@example.com.", "signed in as (an email)"},
      {"x <b.c@mail.example.org>, y", "x (an email) y"},
      {"only signs !!@example.com", "only signs !!@example.com"},
      {"no dot ann@localhost", "no dot ann@localhost"},
      {"leading dot ann@.example", "leading dot ann@.example"},
      {"token=vtrl_tok_AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde left", "token=vtrl_tok_\u2026 left"},
      {"tabs\tand\u3000spaces stay", "tabs\tand\u3000spaces stay"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrub_log_message(c.in, prefix), c.out) << c.in;
}

TEST(LogFile, LineLayoutIndentsContinuationLines) {
  // The indent shows that a line without a date belongs to the entry above it.
  EXPECT_EQ(format_log_line(day_one + 61, LogLevel::warn, "vantrel_recorder", "one\ntwo", prefix),
            "2026-03-04 00:01:01Z WARN  vantrel_recorder: one\n    two\n");
}

TEST(LogFile, LevelsByTarget) {
  // Info passes for chosen targets and the modules below them, but the bare vtrl isn't one.
  // Warnings pass even from an unknown target, and debug is off even for vantrel_recorder.
  EXPECT_TRUE(log_level_enabled(LogLevel::info, "vantrel_recorder::update"));
  EXPECT_TRUE(log_level_enabled(LogLevel::info, "vtrl_device::portable"));
  EXPECT_TRUE(log_level_enabled(LogLevel::info, "window"));
  EXPECT_FALSE(log_level_enabled(LogLevel::info, "asio_runtime"));
  EXPECT_FALSE(log_level_enabled(LogLevel::info, "vtrl"));
  EXPECT_TRUE(log_level_enabled(LogLevel::warn, "x"));
  EXPECT_FALSE(log_level_enabled(LogLevel::debug, "vantrel_recorder"));
}

TEST(LogFile, NewDayGoesToItsOwnFile) {
  testing::TempFolder folder;
  std::int64_t now = day_one + 86399;
  FileLog log(folder.path(), std::string(prefix), [&] { return now; });
  log.log(LogLevel::info, "vantrel_recorder", "late");
  // One second after 23:59:59 is the next day, and the same FileLog object has to change files by
  // itself.
  now += 1;
  log.log(LogLevel::info, "vantrel_recorder", "early");
  EXPECT_EQ(file_text(folder / "recorder-2026-03-04.log"),
            "2026-03-04 23:59:59Z INFO  vantrel_recorder: late\n");
  EXPECT_EQ(file_text(folder / "recorder-2026-03-05.log"),
            "2026-03-05 00:00:00Z INFO  vantrel_recorder: early\n");
}

TEST(LogFile, DailyCapEndsWithTheNoticeAndHoldsAfterARestart) {
  testing::TempFolder folder;
  const auto file = folder / "recorder-2026-03-04.log";
  const auto clock = [] { return day_one; };
  const std::string notice = "2026-03-04 00:00:00Z the log is full for today\n";
  {
    // Nearly full: the next line does not fit, so the notice ends the day.
    testing::write_file(file, std::string(4194300, 'x'));
    FileLog log(folder.path(), std::string(prefix), clock);
    log.log(LogLevel::warn, "w", "0123456789");
    log.log(LogLevel::warn, "w", "");
    // The file grows by the 47 bytes of the notice alone: the line that didn't fit is dropped, and
    // the second call adds neither a line nor another notice.
    EXPECT_EQ(file_text(file).size(), 4194300 + notice.size());
  }
  {
    // The notice was written with room to spare below the cap: a restart
    // the same day still finds the day full.
    testing::write_file(file, std::string(1000, 'x') + notice);
    FileLog log(folder.path(), std::string(prefix), clock);
    log.log(LogLevel::warn, "w", "more");
    EXPECT_EQ(file_text(file).size(), 1000 + notice.size());
  }
}

TEST(LogFile, StartDeletesOnlyOldDayFiles) {
  testing::TempFolder folder;
  const auto age = [&](const char* name, std::int64_t days) {
    testing::write_file(folder / name, "x");
    // Set after the write, which would otherwise leave the file's times at the present.
    const timeval times[2] = {{static_cast<time_t>(day_one - days * 86400), 0},
                              {static_cast<time_t>(day_one - days * 86400), 0}};
    ::utimes((folder / name).c_str(), times);
  };
  age("recorder-2026-02-24.log", 8);
  age("recorder-2026-03-01.log", 3);
  age("other-2026-02-01.log", 30);
  age("recorder-2026-02-01.txt", 30);
  // Eight days is too old and three is not. The other two are 30 days old, so only the prefix of
  // one and the extension of the other keep them.
  remove_old_logs(folder.path(), day_one);
  EXPECT_FALSE(std::filesystem::exists(folder / "recorder-2026-02-24.log"));
  EXPECT_TRUE(std::filesystem::exists(folder / "recorder-2026-03-01.log"));
  EXPECT_TRUE(std::filesystem::exists(folder / "other-2026-02-01.log"));
  EXPECT_TRUE(std::filesystem::exists(folder / "recorder-2026-02-01.txt"));
}

TEST(LogFile, TheFolderAndTheFilesItMakesAreTheUsersAlone) {
  testing::TempFolder root;
  const auto folder = root / "state" / "app.vantrel.recorder" / "logs";
  make_log_folder(folder);
  FileLog log(folder, std::string(prefix), [] { return day_one; });
  log.log(LogLevel::warn, "vantrel_recorder", "the project didn't save: /home/ann/Music/Vantrel/Song");
  const auto mode = [](const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  EXPECT_EQ(mode(folder), 0700u);
  EXPECT_EQ(mode(folder / "recorder-2026-03-04.log"), 0600u);
}

TEST(LogFile, NotesAreOneLineOfAtMost4000Characters) {
  // Backslashes are doubled so that an escape can't be confused with text that already held one.
  EXPECT_EQ(note_text("a\nb\r\tc\x1b[31m\\"), "a\\nb\\r\\tc\\u{1b}[31m\\\\");
  std::string long_note;
  // The limit counts characters, not bytes: 4000 of these two-byte letters take 8000 bytes.
  for (int i = 0; i < 5000; ++i) long_note += "\u00e9";
  EXPECT_EQ(note_text(long_note).size(), 4000u * 2);
}

}  // namespace
}  // namespace vantrel::app
