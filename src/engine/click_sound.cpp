#include "engine/click_sound.hpp"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace vantrel::engine {
namespace {

constexpr int length = 4800;     // 100 ms
constexpr int end_fade = 240;    // 5 ms
constexpr int noise_part = 144;  // 3 ms
constexpr double decay_seconds = 0.025;
constexpr double noise_decay_seconds = 0.0006;
constexpr double noise_weight = 0.7;
constexpr double drive = 4.0;

// mulberry32: a small published generator, so that every click carries the
// same transient on every machine.
class Mulberry32 {
 public:
  explicit Mulberry32(std::uint32_t seed) : state_(seed) {}

  // The next value in [-1, 1).
  double next() {
    state_ += 0x6D2B79F5u;
    const std::uint32_t a = (state_ ^ (state_ >> 15)) * (state_ | 1u);
    const std::uint32_t b = a ^ (a + (a ^ (a >> 7)) * (a | 61u));
    const std::uint32_t value = b ^ (b >> 14);
    return static_cast<double>(value) * 0x1p-31 - 1.0;
  }

 private:
  std::uint32_t state_;
};

}  // namespace

std::vector<float> click_samples(double frequency, double rate) {
  // tanh(4) written so that it does not depend on the library's tanh at the
  // edge of its range.
  const double normaliser = 1.0 - 2.0 / (std::exp(2.0 * drive) - 1.0 + 2.0);
  Mulberry32 noise(1);
  std::vector<float> out(length);
  for (int i = 0; i < length; ++i) {
    const double t = i / rate;
    const double s = std::sin(2.0 * std::numbers::pi * frequency * i / rate);
    const double shaped = std::tanh(drive * s) / normaliser;
    const double fade = std::fmin(static_cast<double>(length - i) / end_fade, 1.0);
    double v = shaped * fade * std::exp(-t / decay_seconds);
    if (i < noise_part) {
      const double m = noise_weight * std::exp(-t / noise_decay_seconds);
      v = noise.next() * m + (1.0 - m) * v;
    }
    out[i] = static_cast<float>(v);
  }
  return out;
}

}  // namespace vantrel::engine
