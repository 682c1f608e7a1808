#pragma once
// How a task command talks to the audio control thread: the request is sent
// on the event-loop thread (so requests arrive in call order), the answer is
// awaited on the blocking pool, and the call is answered from there.
#include <string>
#include <type_traits>
#include <utility>

#include "app/audio_state.hpp"
#include "commands/arguments.hpp"
#include "commands/audio_waits.hpp"
#include "commands/call.hpp"
#include "commands/dispatcher.hpp"

namespace vantrel::commands {

// The managed audio state; registered at start-up before any call arrives.
inline app::Audio* audio_of(const Context& cx) { return cx.states->find<app::Audio>().get(); }

// The refusal while a latency measurement runs, or none.
inline base::Status measuring_check(const app::Audio& audio) {
  if (audio.measuring->load()) return base::fail(std::string(app::wait_for_measurement));
  return {};
}

// Reads the argument into `out`; false after rejecting the call.
template <typename T>
inline bool read_into(const Call& call, std::string_view key, const Responder& answer, T& out) {
  auto value = read_arg<T>(call, key);
  if (!value) {
    reject(answer, std::move(value.error()));
    return false;
  }
  out = std::move(*value);
  return true;
}

// The audio state, or null after rejecting the call.
inline app::Audio* audio_or_reject(const Context& cx, const Responder& answer) {
  app::Audio* audio = audio_of(cx);
  if (audio == nullptr) reject(answer, std::string(app::audio_thread_stopped));
  return audio;
}

// The measuring check; false after rejecting the call.
inline bool not_measuring(const app::Audio& audio, const Responder& answer) {
  if (auto checked = measuring_check(audio); !checked) {
    reject(answer, checked.error());
    return false;
  }
  return true;
}

// Answers the call with the thread's answer to the request just `sent`,
// written by `write` (null for a request that answers nothing); a failed
// send, a failed wait or the thread's refusal is the message, unchanged.
template <typename T, typename Write>
void answer_when_served(const Context& cx, const Responder& answer, base::Result<app::AudioReply<T>> sent,
                        Write write) {
  wait_audio_reply<T>(*cx.pool, std::move(sent), [answer, write = std::move(write)](base::Result<T> served) {
    if (!served) return reject(answer, std::move(served.error()));
    if constexpr (std::is_void_v<T>) {
      static_cast<void>(write);  // nothing to write
      answer_null(answer);
    } else {
      answer_json(answer, write(*served));
    }
  });
}

template <typename T>
void answer_when_served(const Context& cx, const Responder& answer, base::Result<app::AudioReply<T>> sent) {
  static_assert(std::is_void_v<T>);
  answer_when_served(cx, answer, std::move(sent), [] {});
}

}  // namespace vantrel::commands
