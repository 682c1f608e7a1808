#pragma once
// Score timing: a score's measures, played in order with repeats unrolled,
// become beats in seconds (the transport) and then bars and beats in frames on
// the project's timeline, where frame 0 is the first beat of the first bar.
// Pure computations on their arguments: no files, no shared state, no errors.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/frames.hpp"

namespace vantrel::model {

struct Score;

// The transport's copy of one measure: the same fields and meanings.
struct TimedMeasure {
  std::optional<double> number;
  std::optional<double> scoreIndex;
  bool reprise = false;
  double beats = 0.0;
  double beatType = 4.0;
  double bpm = 120.0;
  std::optional<std::vector<std::optional<double>>> beatDurations;
  bool skipped = false;
};

// One beat of a pass.
struct TimedBeat {
  double time = 0.0;          // seconds at which the beat starts
  std::uint64_t measure = 0;  // index of its measure in the tempo
  double number = 0.0;        // the measure's number, NaN when it has none
  double beat = 0.0;          // index in its measure (plus the cut fraction in a clipped pass)
  double total = 0.0;         // the measure's beats
  double duration = 0.0;      // seconds the beat lasts (after any cut)
  double fraction = 1.0;      // duration as a share of the whole beat
  bool silent = false;        // unclipped: the measure is skipped; clipped: the start was cut
};

// A range of a pass in seconds at the written tempo: `from` counted from the
// start of the first measure, `to` from the start of the last.
struct PassRange {
  double from = 0.0;
  double to = 0.0;
};

class Tempo {
 public:
  explicit Tempo(std::vector<TimedMeasure> measures);

  // The beats of measures first..last (inclusive, stopping at the end), the
  // first at `start` seconds, at `speed` (1.0 is the written tempo),
  // optionally clipped to a range.
  std::vector<TimedBeat> pass(std::int64_t first, std::int64_t last, double start, double speed,
                              std::optional<PassRange> range = std::nullopt) const;

  std::vector<TimedMeasure> measures;
  std::vector<double> positions;  // where each measure stands in the written score
};

// Where each measure stands in the written score: the scoreIndex values when
// every measure has one, otherwise number_score_positions.
std::vector<double> score_positions(const std::vector<TimedMeasure>& measures);
std::vector<double> number_score_positions(const std::vector<TimedMeasure>& measures);

// One bar of the grid. Field order is the order of the JSON keys.
struct GridBar {
  base::Frame start = 0;
  std::vector<base::Frame> beats;
  std::optional<std::uint32_t> number;
  std::optional<std::uint32_t> scoreIndex;
  bool reprise = false;
  std::pair<std::uint32_t, std::uint32_t> metre{0, 1};  // [beats, beat type]
  double bpm = 0.0;                                     // the tempo the bar sounds at

  bool operator==(const GridBar&) const = default;
};

struct ScoreGrid {
  std::vector<GridBar> bars;
  base::Frame end = 0;      // frame just after the last beat
  double beat = 24000.0;    // frames of the last beat, not rounded
  std::uint32_t metre = 4;  // beats of the last bar, at least 1

  bool operator==(const ScoreGrid&) const = default;
};

// The bars and beats of a checked score in frames at its speed.
ScoreGrid build_score_grid(const Score& score);

// The steps of build_score_grid, for callers that hold the measures already.
ScoreGrid build_score_grid(const std::vector<TimedMeasure>& measures, double speed);
std::vector<TimedMeasure> timed_measures(const Score& score);
std::vector<GridBar> grid_bars(const std::vector<TimedMeasure>& measures, double speed);

}  // namespace vantrel::model
