/*
 * Turns measures into a running clock of beats in seconds, then into bars and beats in frames.
 * walk_beats does the timing for both users: Tempo::pass collects its beats, optionally cut down
 * by clip, while build_score_grid files each beat under its bar. The grid path runs from
 * timed_measures through grid_bars, which fills in the labels and metres, to the walk, which
 * supplies the times. Positions in the written score are worked out apart from time, when a Tempo
 * is built.
 */
#include "model/score_timing.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "model/project.hpp"

namespace vantrel::model {
namespace {

// Seconds of beat j of a measure at speed s. The grouping of the normal
// length is kept as written: the page's transport computes the same
// expression and both must land on the same frames.
double beat_length(const TimedMeasure& m, std::size_t j, double s) {
  // A list that is too short or holds an empty entry falls through to the normal length for that
  // beat alone.
  if (m.beatDurations && j < m.beatDurations->size() && (*m.beatDurations)[j]) {
    return *(*m.beatDurations)[j] / s;
  }
  // For example, beat type 8 at 120 bpm and speed 1 gives 0.5 * 0.5 = 0.25 s.
  return (4.0 / m.beatType) * ((60.0 / m.bpm) / s);
}

// Whole beats of a measure: truncated toward zero, negative or NaN giving 0.
std::uint64_t beat_count(double beats) { return base::saturate_to<std::uint64_t>(beats); }

// Walks the unclipped beats of measures first..last, calling emit for each.
template <typename Emit>
void walk_beats(const std::vector<TimedMeasure>& measures, std::int64_t first, std::int64_t last,
                double start, double speed, Emit&& emit) {
  // This must come before the unsigned casts: a last of -2 would wrap to a huge number and walk to
  // the end. An empty score arrives here with last = -1 and yields no beats.
  if (first < 0 || last < 0) return;
  const auto end = std::min<std::uint64_t>(static_cast<std::uint64_t>(last) + 1, measures.size());
  double t = start;
  for (auto k = static_cast<std::uint64_t>(first); k < end; ++k) {
    const TimedMeasure& m = measures[k];
    // Written as a negation so that NaN is skipped along with zero and negative counts. A skipped
    // entry takes no time.
    if (!(m.beats > 0.0)) continue;
    const double number = m.number ? *m.number : std::numeric_limits<double>::quiet_NaN();
    const std::uint64_t n = beat_count(m.beats);
    // 3.5 beats give three steps while `total` keeps 3.5; 0.5 beats give none.
    for (std::uint64_t j = 0; j < n; ++j) {
      const double length = beat_length(m, j, speed);
      emit(TimedBeat{.time = t,
                     .measure = k,
                     .number = number,
                     .beat = static_cast<double>(j),
                     .total = m.beats,
                     .duration = length,
                     .fraction = 1.0,
                     .silent = m.skipped});
      t = t + length;
    }
  }
}

// The later and the earlier of two values, NaN when either is NaN.
double later(double a, double b) { return (std::isnan(a) || std::isnan(b)) ? NAN : (a > b ? a : b); }
double earlier(double a, double b) { return (std::isnan(a) || std::isnan(b)) ? NAN : (a < b ? a : b); }

// Cuts beats to the window and moves the window's start to `start`. With start 0, speed 1 and from
// 0.75, a beat at 0.5 lasting 0.5 keeps 0.25 s: c is 0.5, its time becomes 0, its fraction 0.5,
// and it is marked silent because its onset was cut.
std::vector<TimedBeat> clip(const std::vector<TimedBeat>& beats, std::int64_t last, double start,
                            double speed, PassRange range) {
  // Stays at the pass's start when the last measure has no beat in the list, so `to` is then
  // counted from there.
  double h = start;
  for (const TimedBeat& b : beats) {
    if (b.measure == static_cast<std::uint64_t>(last) && b.beat == 0.0) {
      h = b.time;
      break;
    }
  }
  // Range offsets are in seconds at the written tempo, so dividing by speed brings them onto the
  // pass's clock: 1 s at speed 0.5 is 2 s.
  const double lo = start + range.from / speed;
  const double hi = h + range.to / speed;
  std::vector<TimedBeat> out;
  for (const TimedBeat& b : beats) {
    const double u = later(b.time, lo);
    const double v = earlier(b.time + b.duration, hi);
    const double d = v - u;
    // Beats wholly outside the window have a negative d and go here too, together with slivers
    // under a microsecond.
    if (d < 1e-6) continue;  // NaN stays
    const double c = (u - b.time) / b.duration;
    out.push_back(TimedBeat{.time = u - (lo - start),
                            .measure = b.measure,
                            .number = b.number,
                            .beat = b.beat + c,
                            .total = b.total,
                            .duration = d,
                            .fraction = d / b.duration,
                            .silent = c > 1e-6});
  }
  return out;
}

std::uint64_t bit_pattern(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A bar's number or score index: present, finite and not negative (−0
// counts), truncated and held to 32 bits.
std::optional<std::uint32_t> bar_label(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value) || *value < 0.0) return std::nullopt;
  return base::saturate_to<std::uint32_t>(*value);
}

}  // namespace

// `positions` reads the member, not the moved-from argument, so `measures` has to stay declared
// before it. Positions describe the measures as they were at construction.
Tempo::Tempo(std::vector<TimedMeasure> measures_in)
    : measures(std::move(measures_in)), positions(score_positions(measures)) {}

std::vector<TimedBeat> Tempo::pass(std::int64_t first, std::int64_t last, double start, double speed,
                                   std::optional<PassRange> range) const {
  std::vector<TimedBeat> beats;
  walk_beats(measures, first, last, start, speed, [&](const TimedBeat& b) { beats.push_back(b); });
  if (!range) return beats;
  return clip(beats, last, start, speed, *range);
}

std::vector<double> score_positions(const std::vector<TimedMeasure>& measures) {
  // One missing index sends the whole list to the number-based way; the two kinds are not mixed.
  bool all_indexed = true;
  for (const TimedMeasure& m : measures) all_indexed = all_indexed && m.scoreIndex.has_value();
  if (!all_indexed) return number_score_positions(measures);
  std::vector<double> positions;
  positions.reserve(measures.size());
  for (const TimedMeasure& m : measures) positions.push_back(*m.scoreIndex);
  return positions;
}

std::vector<double> number_score_positions(const std::vector<TimedMeasure>& measures) {
  // Numbered entries are found by the exact bit pattern of their number; only
  // one entry can ever be without a number, since every unnumbered bar
  // matches the first such entry.
  std::unordered_map<std::uint64_t, double> numbered;
  numbered.reserve(measures.size());
  std::optional<double> unnumbered;
  double counter = 0.0;
  std::vector<double> positions;
  positions.reserve(measures.size());
  // Numbers 1, 2, 1 (reprise), 3 give positions 0, 1, 0, 2: a reprise looks up its bar and leaves
  // the counter alone.
  for (const TimedMeasure& m : measures) {
    double* entry = nullptr;
    if (m.number) {
      auto it = numbered.find(bit_pattern(*m.number));
      if (it != numbered.end()) entry = &it->second;
    } else if (unnumbered) {
      entry = &*unnumbered;
    }
    if (m.reprise) {
      // A reprise of an unknown bar takes the latest written position, or 0 when nothing has been
      // written yet.
      positions.push_back(entry ? *entry : std::fmax(counter - 1.0, 0.0));
      continue;
    }
    positions.push_back(counter);
    // A bar that repeats a number without being a reprise moves the entry, so later reprises point
    // to the newest one.
    if (entry) {
      *entry = counter;
    } else if (m.number) {
      numbered.emplace(bit_pattern(*m.number), counter);
    } else {
      unnumbered = counter;
    }
    counter = counter + 1.0;
  }
  return positions;
}

std::vector<TimedMeasure> timed_measures(const Score& score) {
  std::vector<TimedMeasure> out;
  out.reserve(score.measures.size());
  for (const Measure& m : score.measures) {
    out.push_back(TimedMeasure{.number = m.number,
                               .scoreIndex = m.scoreIndex,
                               .reprise = m.reprise,
                               .beats = m.beats,
                               .beatType = m.beatType,
                               .bpm = m.bpm,
                               .beatDurations = m.beatDurations,
                               .skipped = m.skipped});
  }
  return out;
}

// Makes one bar for each measure, in order, so both lists share an index. Starts and beats are
// left for build_score_grid to fill.
std::vector<GridBar> grid_bars(const std::vector<TimedMeasure>& measures, double speed) {
  std::vector<GridBar> bars;
  bars.reserve(measures.size());
  for (const TimedMeasure& m : measures) {
    bars.push_back(GridBar{.start = 0,
                           .beats = {},
                           .number = bar_label(m.number),
                           .scoreIndex = bar_label(m.scoreIndex),
                           .reprise = m.reprise,
                           .metre = {base::saturate_to<std::uint32_t>(m.beats),
                                     base::saturate_to<std::uint32_t>(std::fmax(m.beatType, 1.0))},
                           .bpm = m.bpm * speed});
  }
  return bars;
}

ScoreGrid build_score_grid(const Score& score) {
  // The score's speed is a percentage: 75 becomes 0.75.
  return build_score_grid(timed_measures(score), static_cast<double>(score.speed) / 100.0);
}

ScoreGrid build_score_grid(const std::vector<TimedMeasure>& measures, double speed) {
  ScoreGrid grid;
  grid.bars = grid_bars(measures, speed);
  std::vector<double> bar_end(grid.bars.size(), 0.0);
  for (std::size_t i = 0; i < grid.bars.size(); ++i) {
    // The cap keeps an enormous beat count from reserving its full size up front.
    grid.bars[i].beats.reserve(std::min<std::uint64_t>(beat_count(measures[i].beats), 64));
  }
  std::optional<TimedBeat> last_beat;
  const auto last = static_cast<std::int64_t>(measures.size()) - 1;
  walk_beats(measures, 0, last, 0.0, speed, [&](const TimedBeat& b) {
    if (b.measure < grid.bars.size()) {
      // Frames come from the running time in seconds, not from adding up frame lengths, so
      // conversion error does not pile up.
      grid.bars[b.measure].beats.push_back(base::seconds_to_frames(b.time));
      bar_end[b.measure] = b.time + b.duration;
    }
    last_beat = b;
  });
  // End of the latest bar that had beats. A bar without beats starts there, or at 0 when none came
  // before.
  double e = 0.0;
  for (std::size_t i = 0; i < grid.bars.size(); ++i) {
    GridBar& bar = grid.bars[i];
    if (bar.beats.empty()) {
      bar.start = base::seconds_to_frames(e);
    } else {
      bar.start = bar.beats.front();
      e = bar_end[i];
    }
  }
  // Without a single beat the grid keeps its default end and beat length.
  if (last_beat) {
    grid.end = base::seconds_to_frames(last_beat->time + last_beat->duration);
    grid.beat = last_beat->duration * static_cast<double>(base::sample_rate);
  }
  // The last bar may have no whole beats, hence the floor of 1.
  if (!grid.bars.empty()) grid.metre = std::max<std::uint32_t>(grid.bars.back().metre.first, 1);
  return grid;
}

}  // namespace vantrel::model
