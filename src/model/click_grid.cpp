#include "model/click_grid.hpp"

#include <algorithm>
#include <cmath>

namespace vantrel::model {
namespace {

using base::Frame;

std::int64_t floor_to_i64(double value) noexcept VANTREL_NONBLOCKING {
  return base::saturate_to_i64(std::floor(value));
}

std::int64_t listed(const ClickGrid& grid) noexcept VANTREL_NONBLOCKING {
  return static_cast<std::int64_t>(grid.beats.size());
}

// Steps up from a click at or below the answer to the first click at or
// after `a`. Every start handed in lies a step or two below the answer.
std::int64_t scan_from(const ClickGrid& grid, std::int64_t i, Frame a) noexcept VANTREL_NONBLOCKING {
  while (click_frame(grid, i) < a && i < base::frame_max) ++i;
  return i;
}

}  // namespace

std::vector<ClickBeat> flatten_grid_beats(const std::vector<GridBar>& bars) {
  std::size_t total = 0;
  for (const GridBar& bar : bars) total += bar.beats.size();
  std::vector<ClickBeat> out;
  out.reserve(total);
  for (const GridBar& bar : bars) {
    for (std::size_t j = 0; j < bar.beats.size(); ++j) out.push_back({bar.beats[j], j == 0});
  }
  return out;
}

ClickGrid click_grid_of(const ScoreGrid& g) {
  ClickGrid grid;
  grid.beats = flatten_grid_beats(g.bars);
  double before = g.beat;
  std::uint32_t before_metre = g.metre;
  if (!g.bars.empty() && g.bars.front().beats.size() >= 2) {
    const auto& first = g.bars.front();
    const double step = static_cast<double>(base::sat_sub(first.beats[1], first.beats[0]));
    // Two first beats on the same frame would put every click before the
    // score at frame 0; the grid's own beat length stands in for them.
    if (step >= 1.0) before = step;
    before_metre = std::max<std::uint32_t>(first.metre.first, 1);
  }
  // Held to one frame at least, like `after`: a smaller step would make the
  // clicks before the score pile up on every sample.
  grid.before = std::fmax(before, 1.0);
  grid.before_metre = std::max<std::uint32_t>(before_metre, 1);
  grid.end = g.end;
  grid.after = std::fmax(g.beat, 1.0);
  grid.after_metre = std::max<std::uint32_t>(g.metre, 1);
  return grid;
}

ClickGrid placeholder_click_grid() { return ClickGrid{}; }

Frame click_frame(const ClickGrid& grid, std::int64_t i) noexcept VANTREL_NONBLOCKING {
  const std::int64_t n = listed(grid);
  if (i < 0) return base::round_to_i64(static_cast<double>(i) * grid.before);
  if (i < n) return grid.beats[static_cast<std::size_t>(i)].frame;
  return base::sat_add(grid.end, base::round_to_i64(static_cast<double>(i - n) * grid.after));
}

bool click_accent(const ClickGrid& grid, std::int64_t i) noexcept VANTREL_NONBLOCKING {
  const std::int64_t n = listed(grid);
  if (i < 0) return i % std::max<std::int64_t>(grid.before_metre, 1) == 0;
  if (i < n) return grid.beats[static_cast<std::size_t>(i)].accent;
  return (i - n) % std::max<std::int64_t>(grid.after_metre, 1) == 0;
}

std::int64_t click_index_at(const ClickGrid& grid, Frame a) noexcept VANTREL_NONBLOCKING {
  const std::int64_t n = listed(grid);
  const bool past_start = n > 0 ? a > grid.beats.front().frame : a > 0;
  if (!past_start) {
    const std::int64_t k = floor_to_i64(static_cast<double>(a) / grid.before);
    return scan_from(grid, base::sat_sub(k, 1), a);
  }
  if (n > 0 && a <= grid.beats.back().frame) {
    const auto it = std::lower_bound(grid.beats.begin(), grid.beats.end(), a,
                                     [](const ClickBeat& b, Frame f) { return b.frame < f; });
    return it - grid.beats.begin();
  }
  const std::int64_t k = floor_to_i64((static_cast<double>(a) - static_cast<double>(grid.end)) / grid.after);
  return scan_from(grid, std::max(n, base::sat_sub(base::sat_add(n, k), 1)), a);
}

NextClick next_click(ClickGrid& grid, PlainClickCache& cache, Frame position, float bpm,
                     std::uint32_t beats) noexcept VANTREL_NONBLOCKING {
  if (grid.beats.empty()) {
    const double f = 2880000.0 / static_cast<double>(bpm);
    const std::uint32_t m = beats == 0 ? 1 : beats;
    if (!(f == cache.frames_per_beat) || m != cache.beats_per_bar) {
      const double step = std::fmax(f, 1.0);
      grid.before = step;
      grid.after = step;
      grid.before_metre = m;
      grid.after_metre = m;
      grid.end = 0;
      cache = {f, m};
    }
  }
  const std::int64_t i = click_index_at(grid, position);
  return {i, click_frame(grid, i)};
}

}  // namespace vantrel::model
