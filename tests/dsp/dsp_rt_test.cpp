/*
 * Checks that the convolvers, the oversampler and the ring-fed resampler neither allocate nor free
 * memory while they process audio. Each test first builds its objects and buffers, which may
 * allocate, then creates an AllocationGuard and runs only processing calls before reading the
 * guard's counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/convolver.hpp"
#include "dsp/oversampler.hpp"
#include "dsp/resampler.hpp"
#include "support/allocation_counter.hpp"

namespace vantrel::dsp {
namespace {

// Returns n samples of a sine that advances 0.37 radians per sample and stays within ±0.5; it
// serves both as filter taps and as signal.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::sin(0.37f * static_cast<float>(i)) * 0.5f;
  return v;
}

TEST(DspRealTime, ConvolversProcessWithoutAllocating) {
  const auto taps = ramp(40000);  // head, and a tail of many partitions
  auto cabinet = new_cabinet_convolver(taps, 48000.0);
  Convolver stereo(std::vector<std::vector<float>>{taps}, true, 48000.0);
  auto buffer = ramp(1024);
  ConvolverBlock in, out;
  in.count = 2;
  testing::AllocationGuard guard;
  for (int i = 0; i < 100; ++i) {
    // The length changes on every pass: 1, 8, 15 and so on up to 694 at i = 99, so it never
    // exceeds the 1024 samples in the buffer.
    process_cabinet(cabinet, std::span<float>(buffer).first(static_cast<std::size_t>(1 + i * 7 % 1024)));
    stereo.process(in, out);
  }
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
}

TEST(DspRealTime, OversamplerAndRingResamplerWithoutAllocating) {
  Oversampler os = new_oversampler();
  Resampler r = new_resampler(44100);
  auto [producer, consumer] = base::make_spsc_ring<float>(64);
  const auto x = ramp(4096);
  std::vector<float> raised(4 * 128), lowered(128);
  testing::AllocationGuard guard;
  float sum = 0.0f;
  for (const float v : x) {
    const auto t = upsample(os, v);
    sum += downsample(os, t[0], t[1], t[2], t[3]);
    resample_push(r, v, producer);  // the ring fills and then drops
  }
  for (const OversamplerForm form : kOversamplerForms) {
    upsample_block(os, x.data(), raised.data(), 128, form);
    downsample_block(os, raised.data(), lowered.data(), 128, form);
    // A NaN or an infinity in any added output stays in the sum, so one check at the end covers
    // them all.
    sum += lowered[127];
  }
  flush_oversampler_denormals(os);
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
  EXPECT_TRUE(std::isfinite(sum));
  EXPECT_EQ(consumer.available(), 64u);
}

}  // namespace
}  // namespace vantrel::dsp
