#pragma once
// The "audio control" thread: it owns the running sound, the open project,
// its takes and the take being recorded, serves the requests one at a time
// in arrival order, and saves the open project between them.
#include <chrono>
#include <cstdint>
#include <thread>

#include "app/audio_state.hpp"
#include "app/audio_thread.hpp"
#include "base/result.hpp"

namespace vantrel::app {

// How long the loop waits for a request before it looks after itself.
inline constexpr std::chrono::milliseconds idle_wake{200};
// The longest count-in the page may ask for.
inline constexpr std::uint32_t max_count_in_bars = 999;
inline constexpr std::size_t take_ring_samples = 384000;

// The thread's body: builds the state and serves requests until the channel
// closes. A crash is logged and ends the thread; the requests still queued
// then answer "the audio thread stopped".
void audio_thread_main(AudioRequests requests, AudioThreadSetup setup);

// Starts the thread "audio control".
base::Result<std::thread> start_audio_thread(AudioRequests requests, AudioThreadSetup setup);

// Serves requests until the channel closes, then saves a last time.
void audio_control_loop(AudioThread& thread, AudioRequests& requests);

// Serves one request and answers it.
void serve(AudioThread& thread, AudioCommand command);

struct CountIn {
  std::uint32_t clicks = 0;
  std::uint32_t beats = 1;  // a bar, for the accents
  base::Frame length = 0;
};

// The count-in before a take that starts at `start`: bars of the plain
// click, or one bar of the score.
base::Result<CountIn> count_in(const engine::AudioStatus& status, const model::Project& project,
                               base::Frame start, std::uint32_t bars);

}  // namespace vantrel::app
