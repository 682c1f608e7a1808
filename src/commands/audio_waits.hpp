#pragma once
// How a task command waits for the audio control thread: the request is sent
// on the event-loop thread (so requests reach the thread in call order), and
// the wait for its answer (`wait_audio_reply`) runs on the blocking pool,
// without a time limit. The answer, "the audio thread stopped", or the
// pool's text goes to `done` on the pool's thread.
//
//   auto sent = app::ask_play(*audio, *from);
//   wait_audio_reply<void>(*cx.pool, std::move(sent), [answer](base::Result<void> played) {
//     answer_status(answer, played);
//   });
#include <functional>
#include <memory>

#include "app/audio_state.hpp"
#include "commands/blocking_pool.hpp"

namespace vantrel::commands {

template <typename T>
void wait_audio_reply(BlockingPool& pool, base::Result<app::AudioReply<T>> sent,
                      std::function<void(base::Result<T>)> done) {
  if (!sent) return done(base::fail(std::move(sent.error())));
  // The job owns the reply channel's end and drops it when it ends.
  auto reply = std::make_shared<app::AudioReply<T>>(std::move(*sent));
  pool.run_blocking<T>([reply] { return app::wait_audio_answer(*reply); }, std::move(done));
}

}  // namespace vantrel::commands
