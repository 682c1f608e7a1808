/*
 * Builds the cabinet, body, delay and reverb blocks, then counts allocations and frees while they
 * process and take live changes; the building comes before the guard, so it isn't counted.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/allocation_counter.hpp"
#include "tone/block_state.hpp"

namespace vantrel::tone {
namespace {

TEST(SpaceBlocksRealTime, ProcessAndLiveChangesNeverAllocate) {
  std::vector<ToneBlock> blocks;
  const std::vector<float> none;
  const std::vector<float> body{1.0f}, delay{350.0f, 0.4f, 0.3f, 4000.0f}, reverb{6.0f, 0.3f};
  const std::vector<std::size_t> no_choice, spring{3};
  blocks.push_back({build_block(kinds::cabinet, none, no_choice, 48000.0), 1.0f, kinds::cabinet, true});
  blocks.push_back({build_block(kinds::body, body, no_choice, 48000.0), 1.0f, kinds::body, true});
  blocks.push_back({build_block(kinds::delay, delay, no_choice, 48000.0), 1.0f, kinds::delay, true});
  blocks.push_back({build_block(kinds::reverb, reverb, spring, 48000.0), 1.0f, kinds::reverb, true});
  std::vector<float> buffer(1024, 0.25f);

  testing::AllocationGuard guard;
  for (int call = 0; call < 200; ++call) {
    // Lengths wander between 1 and 1024, the buffer's size: call 28 gives 1 + 1036 % 1024 = 13.
    const std::size_t n = 1 + (call * 37) % 1024;
    for (ToneBlock& block : blocks) {
      process_block(block, std::span(buffer).first(n));
      // Index 3 exists for the delay and is past the end for the other blocks, so changes to
      // missing parameters are covered too.
      set_block_param(block, static_cast<std::size_t>(call % 4), 0.5f);
      set_block_input_target(block, call % 2 == 0 ? 0.0f : 1.0f);
    }
  }
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
}

}  // namespace
}  // namespace vantrel::tone
