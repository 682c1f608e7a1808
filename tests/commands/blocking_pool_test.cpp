#include "commands/blocking_pool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace vantrel::commands {
namespace {

template <typename T>
base::Result<T> run_and_wait(BlockingPool& pool, std::function<base::Result<T>()> job) {
  std::promise<base::Result<T>> done;
  auto result = done.get_future();
  pool.run_blocking<T>(std::move(job), [&done](base::Result<T> r) { done.set_value(std::move(r)); });
  return result.get();
}

TEST(BlockingPool, GivesTheJobsResultOrThePoolsText) {
  BlockingPool pool(2);
  EXPECT_EQ(*run_and_wait<int>(pool, [] { return base::Result<int>(7); }), 7);
  EXPECT_EQ(
      run_and_wait<int>(pool, [] { return base::Result<int>(base::fail("No project is open.")); }).error(),
      "No project is open.");
  EXPECT_THAT(
      run_and_wait<int>(pool, []() -> base::Result<int> { throw std::runtime_error("bad \"x\"\n"); }).error(),
      ::testing::MatchesRegex(R"(task [0-9]+ panicked with message "bad \\"x\\"\\n")"));
  EXPECT_THAT(run_and_wait<int>(pool, []() -> base::Result<int> { throw 5; }).error(),
              ::testing::MatchesRegex("task [0-9]+ panicked"));
}

TEST(BlockingPool, JobsThatNeverRanAreCancelled) {
  std::promise<std::string> done;
  auto text = done.get_future();
  {
    BlockingPool pool(1);
    pool.stop();
    pool.run_blocking<int>([] { return base::Result<int>(1); },
                           [&done](base::Result<int> r) { done.set_value(r ? "ran" : r.error()); });
  }
  EXPECT_THAT(text.get(), ::testing::MatchesRegex("task [0-9]+ was cancelled"));
}

TEST(BlockingPool, RunsLongJobsSideBySide) {
  BlockingPool pool(4);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> finished{0};
  std::promise<void> all;
  for (int i = 0; i < 3; ++i) {
    pool.run_blocking<int>(
        [gate] {
          gate.wait();
          return base::Result<int>(0);
        },
        [&](base::Result<int>) {
          if (++finished == 3) all.set_value();
        });
  }
  // A fourth job finishes while three wait.
  EXPECT_EQ(*run_and_wait<int>(pool, [] { return base::Result<int>(4); }), 4);
  release.set_value();
  all.get_future().wait();
}

}  // namespace
}  // namespace vantrel::commands
