// Score grid and click grid builds for long scores: 2000 and 20000 bars of
// 4/4 show how the time grows with the number of beats; 20000 bars of 64
// beats, each with its own length, is the largest score the checks allow.
#include <benchmark/benchmark.h>

#include "model/click_grid.hpp"
#include "model/project.hpp"
#include "model/score_timing.hpp"

namespace {

using namespace vantrel::model;

// Bars are numbered from 1 without repeats, so a lookup by number has one match for each. No beat
// lengths are set here; dense_score adds them.
Score plain_score(std::int64_t bars) {
  Score score;
  score.title = "Long";
  score.file = "Long.gp";
  score.speed = 100.0f;
  for (std::int64_t i = 0; i < bars; ++i) {
    Measure m;
    m.number = static_cast<double>(i + 1);
    m.beats = 4;
    m.beatType = 4;
    m.bpm = 120;
    score.measures.push_back(m);
  }
  return score;
}

Score dense_score(std::int64_t bars) {
  Score score = plain_score(bars);
  std::vector<std::optional<double>> lengths;
  // 64 different lengths, 0.050 up to 0.113, so no two beats of a bar are alike. Every bar gets
  // its own copy of the list.
  for (int j = 0; j < 64; ++j) lengths.push_back(0.05 + 0.001 * j);
  for (Measure& m : score.measures) {
    m.beats = 64;
    m.beatType = 16;
    m.beatDurations = lengths;
  }
  return score;
}

// Counts the beats the grid really holds instead of assuming bars times beats. Call it after the
// timing loop, when the iteration count is final. If the items per second hold steady from 2000 to
// 20000 bars, the build time grows in line with the beats.
void set_counters(benchmark::State& state, const ScoreGrid& grid) {
  std::size_t beats = 0;
  for (const GridBar& bar : grid.bars) beats += bar.beats.size();
  state.counters["beats"] = static_cast<double>(beats);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * beats));
}

void BM_ScoreGrid_4_4(benchmark::State& state) {
  const Score score = plain_score(state.range(0));
  // Declared outside the loop because set_counters needs the last grid. Each later pass therefore
  // also pays for releasing the grid before it.
  ScoreGrid grid;
  for (auto _ : state) {
    grid = build_score_grid(score);
    benchmark::DoNotOptimize(grid);
  }
  set_counters(state, grid);
}

void BM_ClickGrid_4_4(benchmark::State& state) {
  // Built before the loop, so only the click grid's build and release are timed.
  const ScoreGrid grid = build_score_grid(plain_score(state.range(0)));
  for (auto _ : state) {
    ClickGrid click = click_grid_of(grid);
    benchmark::DoNotOptimize(click);
  }
  set_counters(state, grid);
}

void BM_ScoreGrid_64_beats(benchmark::State& state) {
  const Score score = dense_score(state.range(0));
  ScoreGrid grid;
  for (auto _ : state) {
    grid = build_score_grid(score);
    benchmark::DoNotOptimize(grid);
  }
  set_counters(state, grid);
}

void BM_ClickGrid_64_beats(benchmark::State& state) {
  const ScoreGrid grid = build_score_grid(dense_score(state.range(0)));
  for (auto _ : state) {
    ClickGrid click = click_grid_of(grid);
    benchmark::DoNotOptimize(click);
  }
  set_counters(state, grid);
}

// Bars found by their numbers (no score index): the repeat lookup of the
// transport's positions.
void BM_ScorePositions(benchmark::State& state) {
  // Also prepared untimed. With no beat counter here, compare the two times: about ten times
  // longer for 20000 bars is linear growth, about a hundred times is quadratic.
  const std::vector<TimedMeasure> measures = timed_measures(plain_score(state.range(0)));
  for (auto _ : state) {
    std::vector<double> positions = score_positions(measures);
    benchmark::DoNotOptimize(positions);
  }
}

// Each Arg is the number of bars, read through state.range(0).
BENCHMARK(BM_ScoreGrid_4_4)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClickGrid_4_4)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScoreGrid_64_beats)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClickGrid_64_beats)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScorePositions)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
