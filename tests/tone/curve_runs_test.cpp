/*
 * Compares the wide forms of the drive and amp curves with the plain one, bit for bit. A grid of
 * floats goes through the plain form, which is itself held against tanh32 at sample points, and
 * then through each wide form the machine has. The runs write over their input, so each form gets
 * its own copy and the untouched grid is kept for the failure messages. A last test uses short
 * runs to look for writes past the end.
 */
#include "tone/curve_runs.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tone/amp_block.hpp"
#include "tone/tanh32.hpp"

namespace vantrel::tone {
namespace {

// Floats spread over every sign and exponent: every 997th bit pattern, plus
// the values where tanh32 changes sides and where its exponent is held.
std::vector<float> probe_floats() {
  std::vector<float> out;
  // The counter has 64 bits because a 32-bit one would wrap round below the limit and the loop
  // would never end. It gives about 4.3 million values.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 997)
    out.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
  for (const float f : {0.55f, 20.0f, 19.99f, 20.01f, 0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min()}) {
    for (int steps = -3; steps <= 3; ++steps) {
      float g = f;
      for (int s = 0; s < std::abs(steps); ++s) g = std::nextafter(g, steps < 0 ? -INFINITY : INFINITY);
      out.push_back(g);
      out.push_back(-g);
    }
  }
  return out;
}

// Equal bits, or both not a number.
void expect_same(const std::vector<float>& plain, const std::vector<float>& wide,
                 const std::vector<float>& in) {
  std::size_t differing = 0;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    // The payload bits of a NaN may differ between the forms, so two NaNs count as equal here.
    if (std::isnan(plain[i]) && std::isnan(wide[i])) continue;
    if (std::bit_cast<std::uint32_t>(plain[i]) != std::bit_cast<std::uint32_t>(wide[i])) {
      // Only the first five differences are printed, but the count goes on for the check below.
      if (++differing <= 5)
        ADD_FAILURE() << "at " << std::hexfloat << in[i] << ": " << plain[i] << " vs " << wide[i];
    }
  }
  EXPECT_EQ(differing, 0u);
}

TEST(CurveRuns, EveryWideFormGivesThePlainBitsOverTheWholeFloatRange) {
  const std::vector<float> in = probe_floats();
  std::vector<float> plain = in;
  drive_curve_run(plain.data(), plain.size(), CurveForm::plain);
  for (std::size_t i = 0; i < in.size(); i += 4099) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(plain[i]),
              std::bit_cast<std::uint32_t>(0.5f * tanh32(2.0f * in[i])));
  }
  for (const CurveForm form : {CurveForm::avx2, CurveForm::avx512}) {
    if (!curve_form_available(form)) continue;
    SCOPED_TRACE(static_cast<int>(form));
    std::vector<float> wide = in;
    drive_curve_run(wide.data(), wide.size(), form);
    expect_same(plain, wide, in);

    // Every amp model's stages, the input scaled into their working range too.
    for (const AmpModel& model : AMP_MODEL_TABLE) {
      for (const AmpModel::Stage& stage : model.stages()) {
        const float gain = static_cast<float>(stage.gain), bias = static_cast<float>(stage.bias);
        // The offset is the tanh at the bias alone, and no tanh value lies further than norm from
        // it: a bias of 0.3 gives about 0.291 and 1.291.
        const float offset = tanh32(bias), norm = 1.0f + std::fabs(offset);
        for (const float scale : {1.0f, 1.0f / gain}) {
          std::vector<float> scaled = in;
          for (float& v : scaled) v *= scale;
          std::vector<float> amp_plain = scaled, amp_wide = scaled;
          amp_curve_run(amp_plain.data(), amp_plain.size(), gain, bias, offset, norm, CurveForm::plain);
          amp_curve_run(amp_wide.data(), amp_wide.size(), gain, bias, offset, norm, form);
          expect_same(amp_plain, amp_wide, scaled);
        }
      }
    }
  }
}

TEST(CurveRuns, RunsOfEveryLengthLeaveNothingPastTheirEnd) {
  // Nineteen is one 16-float vector and three over, so short runs, exact ones and remainders all
  // occur. At least five 7.0 markers stay behind each run.
  for (std::size_t n = 0; n <= 19; ++n) {
    SCOPED_TRACE(n);
    std::vector<float> plain(24, 7.0f), wide(24, 7.0f);
    for (std::size_t i = 0; i < n; ++i) plain[i] = wide[i] = 0.1f * static_cast<float>(i) - 0.8f;
    amp_curve_run(plain.data(), n, 288.0f, 0.3f, tanh32(0.3f), 1.0f + tanh32(0.3f), CurveForm::plain);
    amp_curve_run(wide.data(), n, 288.0f, 0.3f, tanh32(0.3f), 1.0f + tanh32(0.3f), fastest_curve_form());
    EXPECT_EQ(plain, wide) << n;
    for (std::size_t i = n; i < 24; ++i) EXPECT_EQ(wide[i], 7.0f) << n;
  }
}

}  // namespace
}  // namespace vantrel::tone
