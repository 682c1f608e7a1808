#pragma once
// Ending what the transport does and turning a finished recording into a
// take the page can place; bringing the takes a project names into memory;
// the tuner's feed. Runs on the audio control thread.
#include <string>
#include <vector>

#include "app/audio_thread.hpp"
#include "base/result.hpp"

namespace vantrel::app {

// The answer of a halt whose take writer did not end in time.
inline constexpr std::string_view writer_left_message =
    "The take couldn't be finished in time; it comes back when the project is opened again.";

// Stops the transport and finishes the take being recorded: none, the
// finished take, or the message. Waits for the writer with a bound: with the
// sound open, then with it closed, then leaves the writer and keeps the
// take's marker for recovery.
base::Result<std::optional<RecordedTake>> halt_transport(AudioThread& thread);

// Halts, then closes the sound.
base::Result<std::optional<RecordedTake>> stop_sound(AudioThread& thread);

// Closes the open sound, if any, and clears the running flag.
void close_sound(AudioThread& thread);

// Reads every take file the project names that isn't in memory yet; answers
// the names that failed to read (each then held as silence).
std::vector<std::string> update_track_peaks(AudioThread& thread);

// The first channel, and the second when there is one, as shared arrays.
TakeAudio share_channels(std::vector<std::vector<float>> channels);

// One peak per 480 frames of the left channel (the larger of both channels
// where there are two), rounded to 4 decimals.
std::vector<float> take_peaks(const TakeAudio& audio);
std::vector<float> round_peaks(std::vector<float> peaks);

// Connects the tuner to the running sound, or disconnects it.
base::Status toggle_tuner(AudioThread& thread, bool on);

}  // namespace vantrel::app
