#pragma once
// The click timeline the engine follows: an endless, indexed sequence of
// clicks, each with a frame and an accent on the first beat of a bar. With a
// score it lists the score's beats, reaches back before frame 0 with the
// first bar's beat and goes on after the last beat with its length and
// metre; without one it lists nothing and is a plain pulse at the click
// tempo. Built off the audio thread; the engine walks it on the audio thread,
// where nothing here allocates.
//
// The click rule, with n listed clicks and a signed 64-bit index i:
//   i < 0       frame = round(i × before), accent every before_metre-th click back from 0
//   0 ≤ i < n   the listed click i
//   i ≥ n       frame = end + round((i − n) × after), accent every after_metre-th click from end
#include <cstdint>
#include <vector>

#include "base/frames.hpp"
#include "base/realtime.hpp"
#include "model/score_timing.hpp"

namespace vantrel::model {

struct ClickBeat {
  base::Frame frame = 0;
  bool accent = false;

  bool operator==(const ClickBeat&) const = default;
};

struct ClickGrid {
  std::vector<ClickBeat> beats;    // listed clicks, frames never decrease, the first at frame 0
  double before = 1.0;             // frames between clicks before the list (at least 1)
  std::uint32_t before_metre = 1;  // clicks a bar before the list (at least 1)
  base::Frame end = 0;             // frame of the first click after the list
  double after = 1.0;              // frames between clicks from `end` on (at least 1)
  std::uint32_t after_metre = 1;   // clicks a bar from `end` on (at least 1)

  bool operator==(const ClickGrid&) const = default;
};

// The frames a beat and beats a bar from which an empty grid was last
// rebuilt; 0.0 and 0 force a rebuild.
struct PlainClickCache {
  double frames_per_beat = 0.0;
  std::uint32_t beats_per_bar = 0;
};

// The engine's next click.
struct NextClick {
  std::int64_t index = 0;
  base::Frame frame = 0;
};

// Every beat of every bar in order, the first of each bar accented.
std::vector<ClickBeat> flatten_grid_beats(const std::vector<GridBar>& bars);

// The grid that follows a score's bars.
ClickGrid click_grid_of(const ScoreGrid& grid);

// The grid of a project without a score: a placeholder that next_click
// replaces from the click tempo before the first click.
ClickGrid placeholder_click_grid();

// Frame and accent of click i by the click rule.
base::Frame click_frame(const ClickGrid& grid, std::int64_t i) noexcept VANTREL_NONBLOCKING;
bool click_accent(const ClickGrid& grid, std::int64_t i) noexcept VANTREL_NONBLOCKING;

// The index of the first click at or after `frame`.
std::int64_t click_index_at(const ClickGrid& grid, base::Frame frame) noexcept VANTREL_NONBLOCKING;

// Brings an empty grid up to date with the click tempo (beats a minute) and
// beats a bar, rewriting it in place, then answers the first click at or
// after `position`.
NextClick next_click(ClickGrid& grid, PlainClickCache& cache, base::Frame position, float bpm,
                     std::uint32_t beats) noexcept VANTREL_NONBLOCKING;

}  // namespace vantrel::model
