#include "app/startup.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/shutdown.hpp"

namespace vantrel::app {
namespace {

using namespace std::chrono_literals;

TEST(Startup, TheStartUpLineNamesVersionSystemAndMachine) {
  EXPECT_EQ(startup_line("0.1.0"), "Vantrel 0.1.0 on linux x86_64");
}

TEST(Startup, TheEndOfTheLoopAsksForStopAndWaitsForTheAnswer) {
  AudioParts parts = make_audio_state();
  bool asked = false;
  std::thread control([&] {
    std::optional<AudioCommand> command;
    // The time limit turns a request that doesn't come into a failure instead of a hang.
    parts.requests.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(10), command);
    ASSERT_TRUE(command);
    auto* stop = std::get_if<AudioCommand::Stop>(&command->request);
    ASSERT_NE(stop, nullptr);
    asked = true;
    // on_run_event waits for this reply, so it must be sent even with no take to hand over.
    stop->reply.send(Reply<std::optional<RecordedTake>>(std::optional<RecordedTake>{}));
  });
  on_run_event(*parts.audio);
  control.join();
  EXPECT_TRUE(asked);
}

// A thread that is gone can't hold the program; one that takes the stop and
// never answers holds it for the 4 s bound and no longer.
TEST(Startup, TheEndOfTheLoopGoesOnWhenTheThreadIsGoneOrDoesNotAnswerInTime) {
  struct Case {
    const char* name;
    bool gone;
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds at_most;
  };
  const Case cases[] = {
      {"the thread is gone", true, 0ms, 1000ms},
      {"the thread never answers", false, stop_wait - 100ms, stop_wait + 1500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioParts parts = make_audio_state();
    std::promise<void> release;
    std::thread control;
    if (c.gone) {
      parts.requests.close();
    } else {
      control = std::thread([&parts, released = release.get_future()] {
        std::optional<AudioCommand> command;
        parts.requests.receive_until(std::chrono::steady_clock::now() + 10s, command);
        // The stop's reply is held unanswered until the test lets it go.
        released.wait_for(10s);
      });
    }
    std::promise<void> returned;
    auto has_returned = returned.get_future();
    const auto start = std::chrono::steady_clock::now();
    std::thread closing([&] {
      on_run_event(*parts.audio);
      returned.set_value();
    });
    const bool ended = has_returned.wait_for(c.at_most) == std::future_status::ready;
    const auto waited = std::chrono::steady_clock::now() - start;
    // Dropping the reply unanswered ends even a wait without a bound, so a
    // failure here fails the test instead of hanging it.
    release.set_value();
    closing.join();
    if (control.joinable()) control.join();
    EXPECT_TRUE(ended);
    EXPECT_GE(waited, c.at_least);
  }
}

TEST(Startup, TheContextIsBuiltOnAThreadOfItsOwnWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  std::thread::id builder;
  ASSERT_TRUE(run_on_thread_with_stack(context_stack_bytes, [&] {
    pthread_attr_t attributes;
    ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attributes), 0);
    ::pthread_attr_getstacksize(&attributes, &stack);
    ::pthread_attr_destroy(&attributes);
    builder = std::this_thread::get_id();
  }));
  EXPECT_EQ(stack, 8388608u);
  EXPECT_NE(builder, std::this_thread::get_id());

  // A stack no system gives: the thread doesn't start and the work never runs.
  bool ran = false;
  EXPECT_FALSE(run_on_thread_with_stack(std::size_t{1} << 62, [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vantrel::app
