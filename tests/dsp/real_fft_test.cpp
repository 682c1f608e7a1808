#include "dsp/real_fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vantrel::dsp {
namespace {

TEST(RealFft, UnnormalisedBothWays) {
  for (const std::size_t n : {2u, 256u, 4096u}) {
    SCOPED_TRACE(n);
    RealFft fft(n);
    ASSERT_EQ(fft.bins(), n / 2 + 1);
    AlignedBuffer<float> x(n), back(n);
    AlignedBuffer<Bin> spectrum(aligned_bins(fft.bins()));
    // A unit impulse has every bin 1; a cosine at bin 1 puts n/2 there.
    x[0] = 1.0f;
    fft.forward(x.data(), spectrum.data());
    for (std::size_t k = 0; k < fft.bins(); ++k) ASSERT_NEAR(std::abs(spectrum[k] - Bin(1.0f)), 0.0f, 1e-5f);
    for (std::size_t i = 0; i < n; ++i)
      x[i] = static_cast<float>(
          std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n)));
    fft.forward(x.data(), spectrum.data());
    EXPECT_NEAR(spectrum[1].real(), static_cast<float>(n) / (n == 2 ? 1.0f : 2.0f),
                1e-3f * static_cast<float>(n));
    // Forward then inverse gives the input times n.
    fft.inverse(spectrum.data(), back.data());
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_NEAR(back[i], x[i] * static_cast<float>(n), 1e-3f * static_cast<float>(n));
  }
}

}  // namespace
}  // namespace vantrel::dsp
