/*
 * Covers the pool that runs slow jobs off the calling thread and the wait for the audio thread's
 * answers that is built on it. Both report through a callback, which the helpers turn into a plain
 * return value with a promise and a future. Whatever happens to a job or a request, the callback
 * has to come, or the test would hang.
 */
#include "commands/blocking_pool.hpp"

#include "commands/audio_waits.hpp"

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
  // The exception's text is shown quoted and escaped, so its quotes and newline arrive as \" and
  // \n. The thrown int below has no text, and the message stops after "panicked".
  EXPECT_THAT(
      run_and_wait<int>(pool, []() -> base::Result<int> { throw std::runtime_error("bad \"x\"\n"); }).error(),
      ::testing::MatchesRegex(R"(task [0-9]+ panicked with message "bad \\"x\\"\\n")"));
  EXPECT_THAT(run_and_wait<int>(pool, []() -> base::Result<int> { throw 5; }).error(),
              ::testing::MatchesRegex("task [0-9]+ panicked"));
}

TEST(BlockingPool, JobsThatNeverRanAreCancelled) {
  // Declared outside the block, so it outlives the pool and can be set as late as the pool's
  // destruction.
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
  // A shared future, so that each job can hold its own copy and all three wait on one release.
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
          // The increment is atomic, so exactly one callback sees 3 and the promise is set once.
          if (++finished == 3) all.set_value();
        });
  }
  // A fourth job finishes while three wait.
  EXPECT_EQ(*run_and_wait<int>(pool, [] { return base::Result<int>(4); }), 4);
  release.set_value();
  // The callbacks use locals that are destroyed before the pool, so the test must not leave until
  // the third has run.
  all.get_future().wait();
}

// The audio control thread's side: takes one request and answers it, or
// drops it unanswered.
void serve_one(app::AudioRequests& requests, bool answer) {
  std::optional<app::AudioCommand> command;
  // The limit makes a request that never comes a failed assertion instead of a hang.
  requests.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(10), command);
  ASSERT_TRUE(command);
  auto* play = std::get_if<app::AudioCommand::Play>(&command->request);
  ASSERT_NE(play, nullptr);
  // Without an answer, the reply is destroyed with the command on return, and that is what the
  // waiting side notices.
  if (answer) play->reply.send(app::Reply<void>(base::fail(std::string("Start the sound first."))));
}

std::string wait_for_play(BlockingPool& pool, app::Audio& audio) {
  std::promise<std::string> done;
  auto text = done.get_future();
  wait_audio_reply<void>(pool, app::ask_play(audio, 0),
                         [&done](base::Result<void> r) { done.set_value(r ? "played" : r.error()); });
  return text.get();
}

TEST(WaitAudioReply, GivesTheAnswerOrSaysTheThreadStopped) {
  BlockingPool pool(2);
  app::AudioParts parts = app::make_audio_state();
  std::thread answering([&] { serve_one(parts.requests, true); });
  EXPECT_EQ(wait_for_play(pool, *parts.audio), "Start the sound first.");
  answering.join();

  std::thread dropping([&] { serve_one(parts.requests, false); });
  EXPECT_EQ(wait_for_play(pool, *parts.audio), "the audio thread stopped");
  dropping.join();

  // No thread serves this request: the closed queue alone has to give the same text as a dropped
  // one.
  parts.requests.close();
  EXPECT_EQ(wait_for_play(pool, *parts.audio), "the audio thread stopped");
}

}  // namespace
}  // namespace vantrel::commands
