#pragma once
// Stopping the audio control thread's work before the process goes: a take
// being recorded is finished and a changed project saved, waiting at most
// 4 s, so a thread that hangs can't keep the program from ending.
#include <chrono>

#include "app/audio_state.hpp"

namespace vantrel::app {

inline constexpr std::chrono::milliseconds stop_wait{4000};

// Asks for a stop and waits at most 4 s for the answer; a thread that is
// gone, or an answer that doesn't come in time, counts the same.
void stop_audio_before_exit(Audio& audio);

// The updater's before-exit hook: logs "closing for the update", stops the
// audio control thread's work and flushes the log, so the line is on disk
// before the new program replaces this one.
void close_for_update(Audio& audio);

}  // namespace vantrel::app
