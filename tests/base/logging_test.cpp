/*
 * Puts a capturing logger into the process-wide slot and checks which lines reach it and how a
 * thread's crash is worded. The slot takes a logger only once, so the tests share one list and
 * each clears it first.
 */
#include "base/logging.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vantrel::base {
namespace {

struct Captured {
  LogLevel level;
  std::string target;
  std::string message;
};

class CaptureLogger final : public Logger {
 public:
  explicit CaptureLogger(std::vector<Captured>& lines) : lines_(lines) {}
  // Lower levels are more severe: warnings and errors pass for any target, the rest only for app.
  bool enabled(LogLevel level, std::string_view target) const override {
    return level <= LogLevel::warn || target == "app";
  }
  void log(LogLevel level, std::string_view target, std::string_view message) override {
    lines_.push_back({level, std::string(target), std::string(message)});
  }
  void flush() override {}

 private:
  std::vector<Captured>& lines_;
};

// Counts how often it is formatted. The count sits behind a pointer because the formatter gets a
// const object.
struct Counted {
  int* formatted;
};

}  // namespace
}  // namespace vantrel::base

// A specialization of a fmt template can't be declared inside vantrel, so the namespaces close
// before it and open again after it.
template <>
struct fmt::formatter<vantrel::base::Counted> : fmt::formatter<int> {
  auto format(const vantrel::base::Counted& counted, fmt::format_context& context) const {
    return fmt::formatter<int>::format(++*counted.formatted, context);
  }
};

namespace vantrel::base {
namespace {

std::vector<Captured>& captured() {
  // Static, because the installed logger keeps a reference to the list beyond any single test.
  static std::vector<Captured> lines;
  static const bool installed = install_logger(std::make_unique<CaptureLogger>(lines));
  EXPECT_TRUE(installed);
  return lines;
}

TEST(Logging, TestsTheLevelBeforeFormatting) {
  auto& lines = captured();
  lines.clear();
  int formatted = 0;
  log(LogLevel::info, "other", "{}", Counted{&formatted});
  log(LogLevel::info, "app", "{}", Counted{&formatted});
  // The logger itself would accept this target, so the expected count of 1 means the level is
  // turned down before that.
  log(LogLevel::debug, "app", "{}", Counted{&formatted});
  EXPECT_EQ(formatted, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "1");
  EXPECT_FALSE(install_logger(std::make_unique<CaptureLogger>(lines)));
}

TEST(Logging, AThreadTopLogsItsCrashWithTheThreadsName) {
  auto& lines = captured();
  lines.clear();
  std::thread named([] {
    pthread_setname_np(pthread_self(), "take writer");
    EXPECT_FALSE(run_thread_top([] { throw std::runtime_error("disk on fire"); }));
  });
  named.join();
  // On Linux a new thread inherits its creator's name, and still this one has to be logged as
  // unnamed.
  std::thread unnamed([] {
    EXPECT_TRUE(run_thread_top([] {}));
    log_crash("x");
  });
  // Each thread is joined before the next one logs, which fixes the order of the lines and keeps
  // the list, which has no lock, to one thread at a time.
  unnamed.join();
  log_crash("y");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].target, "vantrel_recorder::crash");
  EXPECT_EQ(lines[0].level, LogLevel::error);
  EXPECT_EQ(lines[0].message, "a crash on the take writer thread: disk on fire");
  EXPECT_EQ(lines[1].message, "a crash on the unnamed thread: x");
  EXPECT_EQ(lines[2].message, "a crash on the main thread: y");
}

}  // namespace
}  // namespace vantrel::base
