#pragma once
// Conversion of one channel from any rate to 48000 Hz: a polyphase
// windowed-sinc interpolator with 32 taps and 512 phases, cutoff 0.92 of the
// lower of the two Nyquist frequencies. Streaming (one input sample at a
// time, each finished output delivered at once) or whole-buffer.
#include <array>
#include <cstdint>
#include <vector>

#include "base/realtime.hpp"
#include "base/spsc_ring.hpp"

namespace vantrel::dsp {

inline constexpr std::size_t kSincTaps = 32;
using SincTable = std::vector<std::array<float, kSincTaps>>;

struct Resampler {
  SincTable table;                  // 512 rows of 32 taps
  std::array<float, 64> history{};  // input sample j at j mod 64
  std::uint64_t count = 0;          // samples pushed so far
  double position = 16.0;           // input position of the next output
  double step = 1.0;                // input samples per output sample
};

// Rows for phases [first, end) of a Hann-windowed sinc of half-width h and
// cutoff c (a fraction of half the input rate). Taps are not normalised.
SincTable build_sinc_table(float h, float c, std::uint32_t first_phase, std::uint32_t end_phase);
// A resampler from `rate` to 48000 Hz (builds its 64 KiB table; allocates).
// A rate of 0 is taken as 1 Hz, so the push step always moves on.
Resampler new_resampler(std::uint32_t rate);
// Pushes one sample; every output it completes goes into the ring, and is
// lost when the ring is full.
void resample_push(Resampler& r, float v, base::RingProducer<float>& ring) noexcept VANTREL_NONBLOCKING;
// The same, appending the outputs to a list.
void resample_push_to_vec(Resampler& r, float v, std::vector<float>& out);
// One whole channel converted to 48000 Hz, aligned in time with its input,
// of length round(n × 48000 / rate).
std::vector<float> resample_to_48k(const std::vector<float>& samples, std::uint32_t rate);
// The body of one of an import's conversion threads.
std::vector<float> conversion_thread_main(const std::vector<float>& samples, std::uint32_t rate);

}  // namespace vantrel::dsp
