/*
 * Walks and rebuilds click grids under an allocation guard and expects no allocation or free; the
 * listed grid's vector is filled before the guard starts counting.
 */
#include <gtest/gtest.h>

#include "model/click_grid.hpp"
#include "support/allocation_counter.hpp"

namespace vantrel::model {
namespace {

TEST(ClickGridRealtime, WalkingAndRebuildingAnEmptyGridNeverAllocates) {
  ClickGrid grid = placeholder_click_grid();
  PlainClickCache cache;
  ClickGrid listed;
  listed.beats = {{0, true}, {24000, false}, {48000, true}};
  listed.end = 72000;
  listed.before = listed.after = 24000.0;
  testing::AllocationGuard guard;
  NextClick next = next_click(grid, cache, 100000, 120.0f, 4);
  for (int step = 0; step < 100; ++step) {
    next = {next.index + 1, click_frame(grid, next.index + 1)};
    (void)click_accent(grid, next.index);
  }
  next = next_click(grid, cache, 5, 90.0f, 3);
  next = next_click(listed, cache, 30000, 90.0f, 3);
  EXPECT_EQ(next.index, 2);
  // The frame is 928000 past the end, 38.7 steps of 24000, so it rounds up to 39 steps after index
  // 3.
  EXPECT_EQ(click_index_at(listed, 1000000), 3 + 39);
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
}

}  // namespace
}  // namespace vantrel::model
