/*
 * Checks the start-up line and the end of the event loop, where on_run_event asks the audio thread
 * to stop and waits for its reply.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vantrel::app {
namespace {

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

TEST(Startup, TheEndOfTheLoopGoesOnWhenTheThreadIsGone) {
  AudioParts gone = make_audio_state();
  gone.requests.close();
  on_run_event(*gone.audio);  // returns at once
}

}  // namespace
}  // namespace vantrel::app
