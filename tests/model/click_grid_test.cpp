/*
 * Checks how click numbers map to timeline frames and back. Grids come either from a score, with
 * its beats listed, or from a plain tempo, with an empty list. Index 0 is the first beat; below it
 * clicks go on in steps of `before`, and past the list in steps of `after`, counted from `end`.
 * click_frame and click_accent answer for an index, click_index_at goes the other way, and
 * next_click also fills in an empty grid from the tempo first.
 */
#include "model/click_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "measures.hpp"
#include "model/project.hpp"

namespace vantrel::model {
namespace {

using base::Frame;

ClickGrid grid_for(std::vector<Measure> measures) {
  Score s;
  // At speed 100 the written tempo holds: a beat at 120 is half a second, 24000 frames.
  s.speed = 100.0f;
  s.measures = std::move(measures);
  return click_grid_of(build_score_grid(s));
}

ClickGrid plain_grid(float bpm, std::uint32_t beats) {
  ClickGrid grid = placeholder_click_grid();
  PlainClickCache cache;
  // Called for its side effect: an empty grid gets its steps and metre from the tempo. The click
  // it returns isn't needed.
  next_click(grid, cache, 0, bpm, beats);
  return grid;
}

struct Click {
  std::int64_t index;
  Frame frame;
  bool accent;
};

void expect_clicks(const ClickGrid& grid, const std::vector<Click>& clicks, const char* what) {
  for (const Click& c : clicks) {
    EXPECT_EQ(click_frame(grid, c.index), c.frame) << what << " click " << c.index;
    EXPECT_EQ(click_accent(grid, c.index), c.accent) << what << " click " << c.index;
  }
}

TEST(ClickGrid, PlainPulseFollowsTheClickTempo) {
  const ClickGrid placeholder = placeholder_click_grid();
  EXPECT_TRUE(placeholder.beats.empty());
  EXPECT_EQ(placeholder.before, 1.0);
  EXPECT_EQ(placeholder.after, 1.0);
  EXPECT_EQ(placeholder.before_metre, 1u);
  EXPECT_EQ(placeholder.after_metre, 1u);
  EXPECT_EQ(placeholder.end, 0);

  // 48000 * 60 / 120 = 24000 frames a beat. Accents fall where the index divides by 4, below zero
  // as well: -4 has one, -2 and -1 don't.
  expect_clicks(plain_grid(120, 4),
                {{-4, -96000, true},
                 {-2, -48000, false},
                 {-1, -24000, false},
                 {0, 0, true},
                 {1, 24000, false},
                 {4, 96000, true},
                 {8, 192000, true}},
                "120 in 4");
  // 48000 * 60 / 90 = 32000 frames. No beats per bar acts as one, so these clicks are accented.
  expect_clicks(plain_grid(90, 0), {{-1, -32000, true}, {1, 32000, true}}, "90 with beats 0");
  // A tempo of 0, below 0 or NaN still gives a grid whose steps are at least a frame.
  for (float bpm : {0.0f, -10.0f, NAN, 1e30f}) {
    // A tempo of 1e30 would make a beat far shorter than a frame, so the step has to be held at 1.
    const ClickGrid g = plain_grid(bpm, 4);
    EXPECT_GE(g.before, 1.0) << bpm;
    EXPECT_GE(click_index_at(g, 1000000), 0) << bpm;
  }
}

TEST(ClickGrid, NextClickRebuildsAnEmptyGridOnlyWhenTheTempoChanges) {
  ClickGrid grid = placeholder_click_grid();
  PlainClickCache cache;
  NextClick next = next_click(grid, cache, 30000, 120, 4);
  // Click 1 at 24000 has passed by frame 30000, so the next is click 2. The cache keeps the step
  // and metre the grid was built from, to notice a change.
  EXPECT_EQ(next.index, 2);
  EXPECT_EQ(next.frame, 48000);
  EXPECT_EQ(cache.frames_per_beat, 24000.0);
  EXPECT_EQ(cache.beats_per_bar, 4u);

  // Tempo 90 from the same position: rebuilt, next click recomputed.
  next = next_click(grid, cache, 30000, 90, 4);
  EXPECT_EQ(next.index, 1);
  EXPECT_EQ(next.frame, 32000);
  EXPECT_EQ(grid.after, 32000.0);

  // A grid with listed clicks is never rewritten from the tempo.
  ClickGrid scored = grid_for({bar(4, 4, 120)});
  const ClickGrid before = scored;
  // A new cache together with another tempo and metre would call for a rebuild if the list didn't
  // prevent it.
  PlainClickCache fresh;
  next = next_click(scored, fresh, 1, 60, 3);
  EXPECT_EQ(scored, before);
  EXPECT_EQ(next.index, 1);
  EXPECT_EQ(next.frame, 24000);
}

TEST(ClickGrid, ReachesBeforeAndAfterTheScoreWithItsFirstAndLastBars) {
  // 3/4 then 6/8, both at 120: three beats of 24000, six of 12000.
  const ClickGrid g = grid_for({bar(3, 4, 120), bar(6, 8, 120)});
  ASSERT_EQ(g.beats.size(), 9u);
  EXPECT_EQ(g.before, 24000.0);
  EXPECT_EQ(g.before_metre, 3u);
  EXPECT_EQ(g.end, 144000);
  EXPECT_EQ(g.after, 12000.0);
  EXPECT_EQ(g.after_metre, 6u);
  // Before the score the accents are 3 clicks apart, as in its first bar. After the end they are 6
  // apart, counted from click 9, as in its last: 15 is accented, at 144000 + 6 * 12000 = 216000.
  expect_clicks(g,
                {{-6, -144000, true},
                 {-4, -96000, false},
                 {-3, -72000, true},
                 {-1, -24000, false},
                 {0, 0, true},
                 {1, 24000, false},
                 {3, 72000, true},
                 {4, 84000, false},
                 {9, 144000, true},
                 {10, 156000, false},
                 {15, 216000, true}},
                "3/4 then 6/8");

  // A first bar of one beat: the clicks before take the last beat and metre.
  const ClickGrid single = grid_for({bar(1, 4, 120), bar(6, 8, 120)});
  EXPECT_EQ(single.before, 12000.0);
  EXPECT_EQ(single.before_metre, 6u);
  // A first bar with no beats adds nothing to the list either.
  EXPECT_EQ(grid_for({bar(0, 4, 120), bar(2, 4, 120)}).beats.size(), 2u);
}

TEST(ClickGrid, IndexAtFindsTheFirstClickAtOrAfterAFrame) {
  const ClickGrid g = grid_for({bar(4, 4, 120), bar(4, 4, 120)});  // 8 clicks, end 192000
  const ClickGrid plain = plain_grid(120, 4);
  struct Case {
    const ClickGrid* grid;
    Frame frame;
    std::int64_t index;
  };
  // Frames between two clicks round up, below zero too: -24001 gives -1, whose click is at -24000.
  // Past the end, 60000 / 24000 = 2.5 rounds up to 3 steps after click 8.
  const Case cases[] = {
      {&g, 0, 0},           {&g, -1, 0},          {&g, -24000, -1},
      {&g, -24001, -1},     {&g, -48001, -2},     {&g, 1, 1},
      {&g, 72000, 3},       {&g, 72001, 4},       {&g, 168000, 7},
      {&g, 168001, 8},      {&g, 192000, 8},      {&g, 192000 + 60000, 11},  // 2.5 beats past the end
      {&plain, 0, 0},       {&plain, 1, 1},       {&plain, -1, 0},
      {&plain, -48001, -2}, {&plain, 240000, 10},
  };
  for (const Case& c : cases) {
    const std::int64_t i = click_index_at(*c.grid, c.frame);
    EXPECT_EQ(i, c.index) << "frame " << c.frame;
    EXPECT_GE(click_frame(*c.grid, i), c.frame);
    // With the line above, this pins down the first click: it is at or after the frame, and the
    // one before it is earlier.
    EXPECT_LT(click_frame(*c.grid, i - 1), c.frame);
  }
  EXPECT_EQ(click_frame(g, 11), 192000 + 3 * 24000);
}

TEST(ClickGrid, TinyBeatsAndExtremePositionsStayWithinRange) {
  // Beats far below a frame: the first two share frame 0.
  Measure tiny = bar(4, 4, 120);
  // Steps outside the list are held at one frame, so outside it index and frame move together:
  // frame 1000 is 1000 steps after the four listed clicks.
  tiny.beatDurations = std::vector<std::optional<double>>{1e-9, 1e-9, 1e-9, 1e-9};
  const ClickGrid g = grid_for({tiny});
  EXPECT_EQ(g.before, 1.0);
  EXPECT_EQ(g.after, 1.0);
  EXPECT_EQ(click_index_at(g, -1000), -1000);
  EXPECT_EQ(click_index_at(g, 1000), 4 + 1000);

  for (const ClickGrid& grid : {g, plain_grid(20, 16), grid_for({bar(64, 64, 2000)})}) {
    const std::int64_t low = click_index_at(grid, base::frame_min);
    // At both limits the lookup must give a click exactly on the limit, even where no whole number
    // of steps lands there.
    EXPECT_EQ(click_frame(grid, low), base::frame_min);
    const std::int64_t high = click_index_at(grid, base::frame_max);
    EXPECT_EQ(click_frame(grid, high), base::frame_max);
    // Here the limit serves as the index. At tempo 20 a step is 144000 frames, so the product is
    // far past the range and has to stop at the limit.
    EXPECT_EQ(click_frame(grid, base::frame_max), base::frame_max);
    EXPECT_EQ(click_frame(grid, base::frame_min), base::frame_min);
  }
}

}  // namespace
}  // namespace vantrel::model
