#pragma once
// The commands that drive the sound: start and stop it, run the transport,
// measure the round-trip latency, switch the tuner, open a driver's panel.
#include <cstdint>

#include "base/frames.hpp"
#include "commands/dispatcher.hpp"

namespace vantrel::commands {

// The latency by which a take moves back, in frames at 48000 Hz: the nearest
// whole frame (halves away from zero), saturating, NaN as 0.
base::Frame latency_frames(float ms);

void add_sound_commands(Dispatcher& dispatcher);

}  // namespace vantrel::commands
