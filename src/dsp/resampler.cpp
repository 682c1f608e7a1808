/*
 * Each input sample enters a 64-slot circular history, and outputs are computed once the samples
 * their 32 taps need have arrived. Streaming and whole-buffer conversion share this loop and
 * differ only in where the outputs go. Position and history carry over between pushes, so a
 * resampler must be fed one channel in order.
 */
#include "dsp/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/frames.hpp"

namespace vantrel::dsp {

namespace {

constexpr std::uint32_t kPhases = 512;
constexpr double kOutputRate = 48000.0;

// Runs every output that the pushed samples complete through `deliver`.
template <typename Deliver>
void push(Resampler& r, float v, Deliver&& deliver) noexcept(noexcept(deliver(0.0f))) {
  r.history[r.count % 64] = v;
  ++r.count;
  // Taps reach from 15 samples before the whole position to 16 after it, so the first output, at
  // position 16, waits for sample 32. At low rates one push can complete several outputs.
  while (static_cast<double>(r.count - 1) >= r.position + 16.0) {
    const double whole = std::floor(r.position);
    const double f = r.position - whole;
    const auto i = static_cast<std::int64_t>(whole);
    // The fraction is rounded down to a table row: 0.75 gives row 384.
    const auto phase = std::min<std::size_t>(static_cast<std::size_t>(f * kPhases), kPhases - 1);
    const auto& row = r.table[phase];
    float y = 0.0f;
    for (std::size_t k = 0; k < kSincTaps; ++k) {
      const auto j = static_cast<std::uint64_t>(i - 15 + static_cast<std::int64_t>(k));
      y += r.history[j % 64] * row[k];
    }
    deliver(y);
    r.position += r.step;
  }
}

}  // namespace

SincTable build_sinc_table(float h, float c, std::uint32_t first_phase, std::uint32_t end_phase) {
  SincTable table;
  if (end_phase > first_phase) table.reserve(end_phase - first_phase);
  const float pi = std::numbers::pi_v<float>;
  for (std::uint32_t p = first_phase; p < end_phase; ++p) {
    std::array<float, kSincTaps> row{};
    for (std::size_t k = 0; k < kSincTaps; ++k) {
      const float x = static_cast<float>(p) / static_cast<float>(kPhases) + h - 1.0f - static_cast<float>(k);
      const float w = 0.5f + 0.5f * std::cos(pi * x / h);
      const float a = c * pi * x;
      // Near zero the quotient would become 0/0, so its limit c is used.
      const float s = std::fabs(a) < 1e-6f ? c : std::sin(a) / (pi * x);
      row[k] = w * s;
    }
    table.push_back(row);
  }
  return table;
}

Resampler new_resampler(std::uint32_t rate) {
  rate = std::max<std::uint32_t>(rate, 1);
  // Above 48000 Hz the cutoff drops to prevent aliasing: 96000 Hz gives 0.46, with a step of 2.
  const float c = std::min(48000.0f / static_cast<float>(rate), 1.0f) * 0.92f;
  Resampler r;
  r.table = build_sinc_table(16.0f, c, 0, kPhases);
  r.step = static_cast<double>(static_cast<float>(rate)) / kOutputRate;
  return r;
}

void resample_push(Resampler& r, float v, base::RingProducer<float>& ring) noexcept VANTREL_NONBLOCKING {
  push(r, v, [&ring](float y) noexcept { ring.try_push(y); });
}

void resample_push_to_vec(Resampler& r, float v, std::vector<float>& out) {
  push(r, v, [&out](float y) { out.push_back(y); });
}

std::vector<float> resample_to_48k(const std::vector<float>& samples, std::uint32_t rate) {
  if (rate == 48000) return samples;
  if (rate == 0) return {};
  const double exact = static_cast<double>(samples.size()) * kOutputRate / static_cast<double>(rate);
  const auto n = static_cast<std::size_t>(std::max<std::int64_t>(base::round_to_i64(exact), 0));
  std::vector<float> out;
  out.reserve(n + 32);
  Resampler r = new_resampler(rate);
  // These 16 zeros put the first real sample at index 16, where the first output is centred.
  for (int i = 0; i < 16; ++i) resample_push_to_vec(r, 0.0f, out);
  for (const float v : samples) resample_push_to_vec(r, v, out);
  // Trailing zeros let the last outputs complete; the resize then trims the surplus.
  for (int i = 0; i < 32; ++i) resample_push_to_vec(r, 0.0f, out);
  out.resize(n, 0.0f);
  return out;
}

std::vector<float> conversion_thread_main(const std::vector<float>& samples, std::uint32_t rate) {
  return resample_to_48k(samples, rate);
}

}  // namespace vantrel::dsp
