// Processing a chain never allocates or frees: not in its first buffers after
// building, not while blocks fade, not while two chains crossfade.
#include <gtest/gtest.h>

#include <vector>

#include "signal_helpers.hpp"
#include "support/allocation_counter.hpp"
#include "tone/tone_chain.hpp"

namespace vantrel::tone {
namespace {

ChainSpec every_kind() {
  ChainSpec spec;
  for (BlockKind kind = 0; kind < BLOCK_KINDS.size(); ++kind) {
    spec.blocks.push_back(testing::defaults_of(kind, kind % 2 == 0));
  }
  spec.level = -3.0f;
  return spec;
}

TEST(ToneChainRealTime, ProcessingAndLiveChangesNeverAllocate) {
  const ChainSpec spec = every_kind();
  ToneChain old_chain = build_tone_chain(spec, 48000.0);
  ToneChain new_chain = build_tone_chain(spec, 48000.0);
  std::vector<float> buffer(1024);
  std::vector<float> other(1024);
  std::vector<ChainChange> changes;
  for (std::size_t b = 0; b < spec.blocks.size(); ++b) {
    changes.push_back(ChainChange::on_change(b, b % 2 == 1));
    for (std::size_t p = 0; p <= spec.blocks[b].values.size(); ++p) {
      changes.push_back(ChainChange::value_change(b, p, spec.blocks[b].values.empty() ? 0.0f : 0.5f));
    }
  }
  changes.push_back(ChainChange::level_change(6.0f));

  vantrel::testing::AllocationGuard guard;
  for (int call = 0; call < 400; ++call) {
    const std::size_t n = call % 3 == 0 ? 1024 : (call % 3 == 1 ? 128 : 37);
    for (std::size_t i = 0; i < n; ++i) buffer[i] = other[i] = (i % 50 < 25 ? 0.3f : -0.3f);
    if (call == 10) {
      for (const ChainChange& change : changes) apply_chain_change(new_chain, change);
    }
    // The old chain fades out while the new one fades in, as a replaced chain does.
    process_tone_chain(old_chain, std::span(buffer).first(n));
    process_tone_chain(new_chain, std::span(other).first(n));
  }
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
}

}  // namespace
}  // namespace vantrel::tone
