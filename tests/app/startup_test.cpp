#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vantrel::app {
namespace {

TEST(Startup, TheStartUpLineNamesVersionSystemAndMachine) {
  EXPECT_EQ(startup_line("0.1.0"), "Vantrel 0.1.0 on linux x86_64");
}

TEST(Startup, StoppingForExitAsksForStopAndWaitsForTheAnswer) {
  AudioParts parts = make_audio_state();
  bool asked = false;
  std::thread control([&] {
    std::optional<AudioCommand> command;
    parts.requests.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(10), command);
    ASSERT_TRUE(command);
    auto* stop = std::get_if<AudioCommand::Stop>(&command->request);
    ASSERT_NE(stop, nullptr);
    asked = true;
    stop->reply.send(Reply<std::optional<RecordedTake>>(std::optional<RecordedTake>{}));
  });
  stop_audio_for_exit(*parts.audio, std::chrono::seconds(10));
  control.join();
  EXPECT_TRUE(asked);
}

TEST(Startup, StoppingForExitGoesOnWhenTheThreadIsGoneOrSilent) {
  AudioParts gone = make_audio_state();
  gone.requests.close();
  stop_audio_for_exit(*gone.audio, std::chrono::hours(1));  // returns at once

  AudioParts silent = make_audio_state();
  stop_audio_for_exit(*silent.audio, std::chrono::milliseconds(20));  // the limit ends the wait
}

}  // namespace
}  // namespace vantrel::app
