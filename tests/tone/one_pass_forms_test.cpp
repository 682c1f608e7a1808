#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "signal_helpers.hpp"
#include "tone/amp_block.hpp"
#include "tone/block_state.hpp"
#include "tone/drive_block.hpp"
#include "tone/tanh32.hpp"
#include "tone/tanh_run.hpp"

namespace vantrel::tone {
namespace {

using testing::test_rate;

// Call sizes that cross the curve chunk and leave odd remainders.
const std::size_t kCallSizes[] = {1, 3, 128, 255, 256, 257, 700, 31};

// The one-pass forms differ from the plain ones only by the curves' tanh, at
// most one step per curve sample; the filters after the curves spread that
// over the output, far below anything heard. No not-a-number appears, and
// where the plain form gives an exact 0 so does the one-pass form.
void expect_close(const std::vector<float>& fast, const std::vector<float>& plain) {
  ASSERT_EQ(fast.size(), plain.size());
  for (std::size_t i = 0; i < fast.size(); ++i) {
    ASSERT_FALSE(std::isnan(fast[i])) << i;
    ASSERT_NEAR(fast[i], plain[i], 1e-5f) << i;
    if (plain[i] == 0.0f) {
      ASSERT_EQ(fast[i], 0.0f) << i;
    }
  }
}

TEST(TanhRun, WithinOneStepOfTanh32AndItsBitsNearZero) {
  std::vector<float> xs;
  for (std::uint32_t bits = 0; bits <= 0x42400000u; bits += 997) {
    xs.push_back(std::bit_cast<float>(bits));
    xs.push_back(-std::bit_cast<float>(bits));
  }
  for (const float special : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              std::nanf(""), 0.55f, 9.5f, 44.0f, -0.0f}) {
    xs.push_back(special);
  }
  // Odd lengths and offsets, so the wide path and the remainder both run.
  std::vector<float> run(xs.size());
  tanh_run(xs.data() + 1, run.data() + 1, xs.size() - 1);
  run[0] = tanh_of(xs[0]);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const float x = xs[i], want = tanh32(x), got = run[i];
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(tanh_of(x))) << x;
    if (std::isnan(want)) {
      ASSERT_TRUE(std::isnan(got));
      continue;
    }
    if (std::fabs(x) < 0.55f) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want)) << x;
    }
    const std::int64_t steps = std::bit_cast<std::int32_t>(got) - std::bit_cast<std::int32_t>(want);
    ASSERT_LE(std::abs(steps), 1) << x;
  }
}

// Runs `input` through a block in call sizes from the table, every setting
// moved once midway so the glides and redesigns are exercised too.
template <typename State, typename Process, typename Set>
std::vector<float> run(State& state, std::vector<float> input, Process process, Set set, std::size_t params) {
  std::size_t at = 0;
  for (std::size_t call = 0; at < input.size(); ++call) {
    const std::size_t n = std::min(kCallSizes[call % std::size(kCallSizes)], input.size() - at);
    process(state, std::span<float>(input).subspan(at, n));
    at += n;
    if (call == 20) {
      for (std::size_t p = 0; p < params; ++p) set(state, p, p == 3 && params == 4 ? 300.0f : 0.7f);
    }
  }
  return input;
}

TEST(OnePassForms, DriveAndEveryAmpModelStayWithinAStepOfThePlainForms) {
  const auto input = testing::noise(6000, 0.9f, 7);
  {
    const std::vector<float> values{0.8f, 0.6f, 3.0f, 120.0f};
    DriveState fast = build_drive(values, test_rate);
    DriveState plain = build_drive(values, test_rate);
    plain.reference = true;
    const auto a = run(fast, input, process_drive, set_drive_param, 4);
    const auto b = run(plain, input, process_drive, set_drive_param, 4);
    expect_close(a, b);
  }
  const std::vector<float> values{12.0f, 3.0f, -4.0f, 5.0f, -2.0f};
  for (std::size_t model = 0; model < AMP_MODEL_TABLE.size(); ++model) {
    SCOPED_TRACE(model);
    AmpState fast = build_amp(values, model, test_rate);
    AmpState plain = build_amp(values, model, test_rate);
    plain.reference = true;
    const auto a = run(fast, input, process_amp, set_amp_param, 5);
    const auto b = run(plain, input, process_amp, set_amp_param, 5);
    expect_close(a, b);
  }
}

}  // namespace
}  // namespace vantrel::tone
