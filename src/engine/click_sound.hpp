#pragma once
// The metronome's two sounds: a short soft-clipped sine with a fast
// exponential decay, a noise transient at its start and a short linear fade at
// its end. Synthesised once when an engine is built.
#include <vector>

namespace vantrel::engine {

// Samples of one click sound of the given pitch: 4800 samples (100 ms) at
// 48000 Hz. Allocates; application side only.
std::vector<float> click_samples(double frequency, double rate);

// The pitches of the normal and the accented click.
inline constexpr double click_hz = 1000.0;
inline constexpr double accent_click_hz = 1400.0;

}  // namespace vantrel::engine
