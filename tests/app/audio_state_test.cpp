/*
 * Plays the audio thread's part itself to check the channel between callers and that thread: each
 * test builds the state and holds the receiving end of the requests. An ask function sends a
 * request and hands back a pending answer, which wait_audio_answer turns into a result. When
 * nobody is left to serve, both steps give an error.
 */
#include "app/audio_state.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vantrel::app {
namespace {

TEST(AudioState, StartsWithTheDefaults) {
  AudioParts parts = make_audio_state();
  EXPECT_FALSE(parts.audio->running->load());
  EXPECT_FALSE(parts.audio->recording->load());
  EXPECT_EQ(parts.audio->status->bpm.load(), 100.0f);
  EXPECT_EQ(parts.audio->status->beats.load(), 4u);
  EXPECT_EQ(parts.shared.status, parts.audio->status);
}

TEST(AudioState, EachRequestGetsItsOwnAnswer) {
  AudioParts parts = make_audio_state();
  std::thread server([requests = std::move(parts.requests)]() mutable {
    for (int served = 0; served < 2;) {
      std::optional<AudioCommand> command;
      if (requests.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(5), command) !=
          Received::value) {
        return;
      }
      auto& rename = std::get<AudioCommand::RenameProject>(command->request);
      (void)rename.reply.send(rename.name + " done");
      ++served;
    }
  });
  auto first = ask_rename_project(*parts.audio, "a");
  auto second = ask_rename_project(*parts.audio, "b");
  ASSERT_TRUE(first && second);
  // Awaited in the reverse of the sending order: the server answers a first, so a reply channel
  // shared between requests would hand "a done" to this wait.
  EXPECT_EQ(wait_audio_answer(*second).value(), "b done");
  EXPECT_EQ(wait_audio_answer(*first).value(), "a done");
  server.join();
}

TEST(AudioState, AGoneThreadAnswersThatItStopped) {
  AudioParts parts = make_audio_state();
  {
    // A request taken but never answered: its reply channel closes empty.
    std::optional<AudioCommand> taken;
    auto sent = ask_halt(*parts.audio);
    ASSERT_TRUE(sent);
    ASSERT_EQ(parts.requests.receive_until(std::chrono::steady_clock::now(), taken), Received::value);
    // Destroys the reply sender along with the command, so the wait below ends with an error.
    taken.reset();
    EXPECT_EQ(wait_audio_answer(*sent).error(), "the audio thread stopped");
  }
  // Drops the receiver, so from here the ask itself fails and there is no answer to wait for.
  parts.requests = AudioRequests();
  const std::string name = "kept";
  EXPECT_EQ(ask_take_samples(*parts.audio, name).error(), "the audio thread stopped");
  EXPECT_EQ(name, "kept");
  EXPECT_EQ(ask_stop(*parts.audio).error(), "the audio thread stopped");
}

}  // namespace
}  // namespace vantrel::app
