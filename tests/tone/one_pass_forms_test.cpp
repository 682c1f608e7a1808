/*
 * Checks that the fast way of processing each block gives the same bits as its plain form. Each
 * test builds two states from the same values, switches one of them to the plain form before any
 * sound goes in, and sends the same input through both. Both states meet the same call sizes and
 * the same moves of their settings, so only the form differs. The uneven calls also test what a
 * state carries from one call to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "signal_helpers.hpp"
#include "tone/amp_block.hpp"
#include "tone/block_state.hpp"
#include "tone/delay_block.hpp"
#include "tone/drive_block.hpp"
#include "tone/eq_block.hpp"
#include "tone/gate_block.hpp"
#include "tone/reverb_block.hpp"

namespace vantrel::tone {
namespace {

using testing::test_rate;

// Call sizes that cross the curve chunk and leave odd remainders.
const std::size_t kCallSizes[] = {1, 3, 128, 255, 256, 257, 700, 31};

// Compared as floats, -0.0 would equal 0.0 and a NaN would differ from itself; bit patterns avoid
// both.
std::vector<std::uint32_t> bits_of(const std::vector<float>& samples) {
  std::vector<std::uint32_t> out;
  for (const float s : samples) out.push_back(std::bit_cast<std::uint32_t>(s));
  return out;
}

// Runs `input` through a block in call sizes from the table, every setting
// moved once midway so the glides and redesigns are exercised too.
template <typename State, typename Process, typename Set>
std::vector<float> run(State& state, std::vector<float> input, Process process, Set set, std::size_t params) {
  // The input was taken by value and is processed in place, so the caller's copy can serve the
  // other form unchanged.
  std::size_t at = 0;
  for (std::size_t call = 0; at < input.size(); ++call) {
    // The sizes repeat every 8 calls, or 1631 samples, and the minimum shortens the last call to
    // what is left.
    const std::size_t n = std::min(kCallSizes[call % std::size(kCallSizes)], input.size() - at);
    process(state, std::span<float>(input).subspan(at, n));
    at += n;
    // By the end of call 20, 2 x 1631 + 643 = 3905 samples are done. That is still within the
    // sound of each test here, as the earliest silence starts at 4000.
    if (call == 20) {
      // Blocks with four parameters have a frequency at position 3, which gets 300 in place of
      // 0.7. The count passed in therefore also picks this case.
      for (std::size_t p = 0; p < params; ++p) set(state, p, p == 3 && params == 4 ? 300.0f : 0.7f);
    }
  }
  return input;
}

TEST(OnePassForms, DriveAndEveryAmpModelGiveThePlainFormsBits) {
  const auto input = testing::noise(6000, 0.9f, 7);
  {
    const std::vector<float> values{0.8f, 0.6f, 3.0f, 120.0f};
    DriveState fast = build_drive(values, test_rate);
    DriveState plain = build_drive(values, test_rate);
    // The flag is set before the first sample, so the two states never share any processing.
    plain.reference = true;
    const auto a = run(fast, input, process_drive, set_drive_param, 4);
    const auto b = run(plain, input, process_drive, set_drive_param, 4);
    EXPECT_EQ(bits_of(a), bits_of(b));
  }
  const std::vector<float> values{12.0f, 3.0f, -4.0f, 5.0f, -2.0f};
  for (std::size_t model = 0; model < AMP_MODEL_TABLE.size(); ++model) {
    SCOPED_TRACE(model);
    AmpState fast = build_amp(values, model, test_rate);
    AmpState plain = build_amp(values, model, test_rate);
    plain.reference = true;
    const auto a = run(fast, input, process_amp, set_amp_param, 5);
    const auto b = run(plain, input, process_amp, set_amp_param, 5);
    EXPECT_EQ(bits_of(a), bits_of(b));
  }
}

TEST(OnePassForms, EveryReverbKindGivesThePlainFormsBits) {
  // Sound, then silence while the tail rings out: the plain form convolves
  // sample by sample.
  auto input = testing::noise(9000, 0.9f, 11);
  std::fill(input.begin() + 4000, input.end(), 0.0f);
  const std::vector<float> values{1.5f, 0.4f};
  // The number of kinds is read from the table, so a kind added there is tested without a change
  // here.
  for (std::size_t kind = 0; kind < BLOCK_KINDS[kinds::reverb].choices[0].options.size(); ++kind) {
    SCOPED_TRACE(kind);
    const std::vector<std::size_t> choices{kind};
    ReverbState fast = build_reverb(values, choices, test_rate);
    ReverbState plain = build_reverb(values, choices, test_rate);
    // For the reverb the switch sits in the convolver and not in the state itself.
    plain.convolver.use_plain_form(true);
    const auto a = run(fast, input, process_reverb, set_reverb_param, 2);
    const auto b = run(plain, input, process_reverb, set_reverb_param, 2);
    EXPECT_EQ(bits_of(a), bits_of(b));
  }
}

TEST(OnePassForms, TheEqTheGateAndTheDelayGiveThePlainFormsBits) {
  // Sound, then silence (the gate closes, the delay's feedback rings out).
  auto input = testing::noise(9000, 0.9f, 5);
  std::fill(input.begin() + 5000, input.end(), 0.0f);
  // Both cuts on, only one, neither: each of the EQ's one-pass cascades.
  for (const auto& [low_cut, high_cut] : {std::pair{80.0f, 9000.0f}, std::pair{80.0f, 20000.0f},
                                          std::pair{20.0f, 9000.0f}, std::pair{20.0f, 20000.0f}}) {
    const std::vector<float> values{low_cut, 120.0f, 4.0f, 800.0f, -3.0f, 1.0f, 5000.0f, 2.0f, high_cut};
    EqState fast = build_eq(values, test_rate);
    EqState plain = build_eq(values, test_rate);
    plain.reference = true;
    // With a count of 0 no setting is moved. Moving them would set both cuts to 0.7 midway, and
    // the four cases would no longer differ.
    const auto a = run(fast, input, process_eq, set_eq_param, 0);
    const auto b = run(plain, input, process_eq, set_eq_param, 0);
    EXPECT_EQ(bits_of(a), bits_of(b)) << low_cut << " " << high_cut;
  }
  {
    const std::vector<float> values{-30.0f, 80.0f};
    GateState fast = build_gate(values, test_rate);
    GateState plain = build_gate(values, test_rate);
    plain.reference = true;
    // Both gate settings move while there is still sound, and the silence from sample 5000 then
    // lets it close.
    const auto a = run(fast, input, process_gate, set_gate_param, 2);
    const auto b = run(plain, input, process_gate, set_gate_param, 2);
    EXPECT_EQ(bits_of(a), bits_of(b));
  }
  // The time moved midway glides across the line's wrap.
  const std::vector<float> values{350.0f, 0.6f, 0.5f, 4000.0f};
  DelayState fast = build_delay(values, test_rate);
  DelayState plain = build_delay(values, test_rate);
  plain.reference = true;
  const auto a = run(fast, input, process_delay, set_delay_param, 4);
  const auto b = run(plain, input, process_delay, set_delay_param, 4);
  EXPECT_EQ(bits_of(a), bits_of(b));
}

}  // namespace
}  // namespace vantrel::tone
