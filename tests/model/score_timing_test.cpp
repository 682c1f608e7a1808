/*
 * Checks how the measures of a score turn into time: as a grid of bars and beats in frames, as a
 * pass of timed beats in seconds over a span of measures, and as one score position per measure.
 * The grid tests hand over a whole Score, while the pass and position tests first send theirs
 * through timed_measures. The expected frames follow from 48000 frames a second.
 */
#include "model/score_timing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "measures.hpp"
#include "model/project.hpp"

namespace vantrel::model {
namespace {

using base::Frame;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

Measure numbered(double number, bool reprise = false) {
  Measure m = bar(4, 4, 120);
  m.number = number;
  m.reprise = reprise;
  return m;
}

Score score_of(std::vector<Measure> measures, float speed = 100.0f) {
  Score s;
  s.title = "Song";
  s.file = "Song.gp";
  s.speed = speed;
  s.measures = std::move(measures);
  return s;
}

TEST(ScoreGrid, EmptyScoreHasNoBarsAndTheDefaults) {
  const ScoreGrid g = build_score_grid(score_of({}));
  EXPECT_TRUE(g.bars.empty());
  EXPECT_EQ(g.end, 0);
  // With no measures the beat still has a length, 0.5 s or 24000 frames, rather than zero.
  EXPECT_EQ(g.beat, 24000.0);
  EXPECT_EQ(g.metre, 4u);
}

TEST(ScoreGrid, BeatsLandOnTheirFrames) {
  // At 60 a quarter lasts 1 s. The first beat takes its own 0.4 s (19200 frames); the null second
  // and the unlisted third fall back to 1 s each, which gives 0, 19200, 67200 and an end at
  // 115200.
  Measure with_durations = bar(3, 4, 60);
  with_durations.beatDurations = std::vector<std::optional<double>>{0.4, std::nullopt};
  struct Case {
    const char* what;
    std::vector<Measure> measures;
    float speed;
    std::vector<std::vector<Frame>> beats;
    std::vector<Frame> starts;
    Frame end;
    double beat;
    std::uint32_t metre;
  };
  // A beat lasts (4 / type) × (60 / bpm) / (speed / 100) seconds: 6/8 at 120 gives 0.5 × 0.5 =
  // 0.25 s, or 12000 frames. Beat counts are cut to whole numbers, and NaN or negative counts give
  // no beats. The grid's metre comes from the last bar.
  const Case cases[] = {
      {"4/4 at 120", {bar(4, 4, 120)}, 100, {{0, 24000, 48000, 72000}}, {0}, 96000, 24000.0, 4},
      {"half speed", {bar(4, 4, 120)}, 50, {{0, 48000, 96000, 144000}}, {0}, 192000, 48000.0, 4},
      {"6/8 at 120", {bar(6, 8, 120)}, 100, {{0, 12000, 24000, 36000, 48000, 60000}}, {0}, 72000, 12000.0, 6},
      {"beat durations with a null and a missing entry",
       {with_durations},
       100,
       {{0, 19200, 67200}},
       {0},
       115200,
       48000.0,
       3},
      {"3.5 beats give 3", {bar(3.5, 4, 120)}, 100, {{0, 24000, 48000}}, {0}, 72000, 24000.0, 3},
      {"an empty bar sits at the end of the last bar with beats",
       {bar(2, 4, 120), bar(0, 4, 120), bar(1, 4, 60)},
       100,
       {{0, 24000}, {}, {48000}},
       {0, 48000, 48000},
       96000,
       48000.0,
       1},
      {"empty bars before the first beat start at 0",
       {bar(0, 4, 120), bar(NAN, 4, 120), bar(-2, 4, 120), bar(1, 4, 120)},
       100,
       {{}, {}, {}, {0}},
       {0, 0, 0, 0},
       24000,
       24000.0,
       1},
      {"a last bar without beats gives metre 1",
       {bar(4, 4, 120), bar(0, 4, 120)},
       100,
       {{0, 24000, 48000, 72000}, {}},
       {0, 96000},
       96000,
       24000.0,
       1},
  };
  for (const Case& c : cases) {
    const ScoreGrid g = build_score_grid(score_of(c.measures, c.speed));
    // A wrong bar count has to stop the test here, as the loop below indexes the expected lists by
    // it.
    ASSERT_EQ(g.bars.size(), c.beats.size()) << c.what;
    for (std::size_t i = 0; i < g.bars.size(); ++i) {
      EXPECT_THAT(g.bars[i].beats, ElementsAreArray(c.beats[i])) << c.what << " bar " << i;
      EXPECT_EQ(g.bars[i].start, c.starts[i]) << c.what << " bar " << i;
    }
    EXPECT_EQ(g.end, c.end) << c.what;
    EXPECT_EQ(g.beat, c.beat) << c.what;
    EXPECT_EQ(g.metre, c.metre) << c.what;
  }
}

TEST(ScoreGrid, KeepsTheGroupingOfTheBeatLengthAndRoundsHalvesAwayFromZero) {
  // A beat of (4 / 2) × ((60 / 409.6) / 0.2) = 1.46484375 s exactly; grouped
  // otherwise it comes out one ulp short and bar 63 lands a frame early.
  // Beat 61 falls on 4289062.5 frames, which goes up.
  const ScoreGrid g = build_score_grid(score_of({bar(64, 2, 409.6)}, 20.0f));
  ASSERT_EQ(g.bars.size(), 1u);
  ASSERT_EQ(g.bars[0].beats.size(), 64u);
  EXPECT_EQ(g.bars[0].beats[61], 4289063);
  // Beat 63 falls on a half too, 63 × 70312.5 = 4429687.5, so a beat length slightly short would
  // round down to 4429687.
  EXPECT_EQ(g.bars[0].beats[63], 4429688);
  EXPECT_EQ(g.bars[0].bpm, 409.6 * 0.2);
}

TEST(ScoreGrid, BarsCarryTheirLabelsAndMetre) {
  struct Case {
    std::optional<double> number;
    std::optional<std::uint32_t> want;
  };
  // Labels are cut to whole numbers and held at the top of the 32-bit range, so 1e12 gives
  // 4294967295. Negative, NaN and infinite values count as no label, but −0 is not below zero and
  // gives 0.
  const Case cases[] = {{std::nullopt, std::nullopt}, {-3.0, std::nullopt}, {NAN, std::nullopt},
                        {INFINITY, std::nullopt},     {12.7, 12u},          {-0.0, 0u},
                        {1e12, 4294967295u}};
  for (const Case& c : cases) {
    Measure m = bar(NAN, NAN, 120);
    m.number = c.number;
    m.scoreIndex = c.number;
    m.reprise = true;
    // Taken by value, because the grid it comes from is a temporary that ends with this statement.
    const GridBar b = build_score_grid(score_of({m})).bars.at(0);
    EXPECT_EQ(b.number, c.want) << (c.number ? *c.number : -1);
    EXPECT_EQ(b.scoreIndex, c.want);
    EXPECT_TRUE(b.reprise);
    EXPECT_EQ(b.metre, std::make_pair(0u, 1u));  // NaN beats give 0, NaN beat type 1
  }
  const GridBar b = build_score_grid(score_of({bar(7.9, 0.5, 90)}, 150.0f)).bars.at(0);
  EXPECT_EQ(b.metre, std::make_pair(7u, 1u));
  EXPECT_EQ(b.bpm, 135.0);
}

std::vector<TimedMeasure> timed(const std::vector<Measure>& measures) {
  return timed_measures(score_of(measures));
}

TEST(TempoPass, TakesTheMeasuresInItsBounds) {
  const Tempo tempo(timed({bar(2, 4, 120), bar(1, 4, 60), bar(2, 4, 120)}));
  struct Case {
    std::int64_t first, last;
    std::vector<double> times;
  };
  // The start time belongs to the first measure taken: from measure 1 the pass begins at 10.0 with
  // that measure's one-second beat. A last bound past the end is cut to the final measure, while a
  // negative bound or a reversed pair gives no beats.
  const Case cases[] = {
      {0, 2, {10.0, 10.5, 11.0, 12.0, 12.5}},
      {1, 99, {10.0, 11.0, 11.5}},
      {2, 1, {}},
      {-1, 2, {}},
      {0, -1, {}},
  };
  for (const Case& c : cases) {
    std::vector<double> times;
    for (const TimedBeat& b : tempo.pass(c.first, c.last, 10.0, 1.0)) times.push_back(b.time);
    EXPECT_THAT(times, ElementsAreArray(c.times)) << c.first << ".." << c.last;
  }
  Measure skipped = bar(2, 4, 120);
  skipped.skipped = true;
  skipped.number = 7;
  // A skipped measure still yields its beats, marked silent. At double speed its 0.5 s beats last
  // 0.25 s, and a measure without a number reports NaN.
  const auto beats = Tempo(timed({skipped, bar(1, 4, 120)})).pass(0, 1, 0.0, 2.0);
  ASSERT_EQ(beats.size(), 3u);
  EXPECT_EQ(beats[1].measure, 0u);
  EXPECT_EQ(beats[1].number, 7.0);
  EXPECT_EQ(beats[1].beat, 1.0);
  EXPECT_EQ(beats[1].total, 2.0);
  EXPECT_EQ(beats[1].duration, 0.25);
  EXPECT_EQ(beats[1].fraction, 1.0);
  EXPECT_TRUE(beats[1].silent);
  EXPECT_TRUE(std::isnan(beats[2].number));
  EXPECT_FALSE(beats[2].silent);
}

TEST(TempoPass, RangeClipsBeatsAndShiftsTheStartToTheRangeStart) {
  // Two bars of 4 beats of 0.5 s from 1.0 s; the range starts 0.75 s into the
  // first bar and ends 1.0 s into the second (both at the written tempo).
  const Tempo tempo(timed({bar(4, 4, 120), bar(4, 4, 120)}));
  const auto beats = tempo.pass(0, 1, 1.0, 1.0, PassRange{0.75, 1.0});
  ASSERT_EQ(beats.size(), 5u);
  // The second beat is cut at its start: silent, with a fractional index.
  EXPECT_EQ(beats[0].time, 1.0);
  // This beat runs from 0.5 to 1.0 s, so the cut at 0.75 s leaves half of it: index 1 + 0.5, for
  // 0.25 s.
  EXPECT_EQ(beats[0].beat, 1.5);
  EXPECT_EQ(beats[0].duration, 0.25);
  EXPECT_EQ(beats[0].fraction, 0.5);
  EXPECT_TRUE(beats[0].silent);
  EXPECT_EQ(beats[1].time, 1.25);
  EXPECT_EQ(beats[1].beat, 2.0);
  EXPECT_FALSE(beats[1].silent);
  EXPECT_EQ(beats[4].measure, 1u);
  EXPECT_EQ(beats[4].beat, 1.0);
  EXPECT_EQ(beats[4].fraction, 1.0);

  // Less than a microsecond of a beat left inside the range drops it.
  const auto tight = tempo.pass(0, 0, 0.0, 1.0, PassRange{0.4999995, 1.0});
  ASSERT_EQ(tight.size(), 1u);
  EXPECT_EQ(tight[0].measure, 0u);
  EXPECT_EQ(tight[0].beat, 1.0);
  EXPECT_FALSE(tight[0].silent);
  // At half speed the range's seconds are doubled too.
  const auto slow = tempo.pass(0, 0, 0.0, 0.5, PassRange{1.0, 2.0});
  // Beats last 1 s here, and the range becomes 2 s to 4 s, which holds beats 2 and 3.
  ASSERT_EQ(slow.size(), 2u);
  EXPECT_EQ(slow[0].beat, 2.0);
  EXPECT_EQ(slow[1].beat, 3.0);
  EXPECT_EQ(slow[0].time, 0.0);
}

TEST(ScorePositions, FollowScoreIndexOrBarNumbers) {
  Measure indexed_a = bar(4, 4, 120), indexed_b = bar(4, 4, 120);
  indexed_a.scoreIndex = 5;
  indexed_b.scoreIndex = 5;
  EXPECT_THAT(score_positions(timed({indexed_a, indexed_b})), ElementsAre(5.0, 5.0));
  EXPECT_TRUE(score_positions({}).empty());

  // A plain bar takes the counter and moves it on; a reprise looks up the position of its number
  // and leaves the counter alone. After 1, 2, 3 the counter stands at 3, the reprises go back to 1
  // and 2, and bar 4 then takes 3.
  EXPECT_THAT(score_positions(timed({numbered(1), numbered(2), numbered(3), numbered(2, true),
                                     numbered(3, true), numbered(4)})),
              ElementsAre(0, 1, 2, 1, 2, 3));
  // One missing index falls back to the numbers.
  Measure mixed = numbered(2, true);
  mixed.scoreIndex = 9;
  // The index 9 is ignored, and reprise 2, which finds no earlier bar 2, takes 1 − 1 = 0.
  EXPECT_THAT(score_positions(timed({numbered(1), mixed})), ElementsAre(0, 0));
  // An unmatched reprise takes counter − 1, never below 0.
  EXPECT_THAT(score_positions(timed({numbered(8, true), numbered(1), numbered(9, true)})),
              ElementsAre(0, 0, 0));
  // Numbers match by bit pattern: −0 is not 0. Bars without a number share
  // one entry, which a later unnumbered bar moves on.
  Measure plain = bar(4, 4, 120), plain_reprise = bar(4, 4, 120);
  plain_reprise.reprise = true;
  // Reprise −0 finds no match and takes 2 − 1 = 1, where a match with 0 would give 0. The
  // unnumbered bars take 2 and 4, and their reprise finds the later 4.
  EXPECT_THAT(score_positions(timed({numbered(0), numbered(1), numbered(-0.0, true), plain, numbered(3),
                                     plain, plain_reprise})),
              ElementsAre(0, 1, 1, 2, 3, 4, 4));
}

}  // namespace
}  // namespace vantrel::model
