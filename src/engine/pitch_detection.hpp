#pragma once
// Pitch of a block of samples by a cumulative-mean-normalised difference
// estimate, with the autocorrelation computed by transform. Runs on the tuner
// thread and allocates.
#include <optional>
#include <span>

namespace vantrel::engine {

struct Pitch {
  double hz = 0.0;
  double clarity = 0.0;  // 0 to 1
};

// The pitch of `samples` at `rate` between `lowest_hz` and `highest_hz`, or
// none when the block shows no clear period or is too short for any lag.
std::optional<Pitch> detect_pitch(std::span<const float> samples, double rate, double lowest_hz,
                                  double highest_hz);

}  // namespace vantrel::engine
