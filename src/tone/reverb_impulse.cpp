/*
 * Turns a kind and a decay into a finished impulse: the decay is rounded to a key, the cache is
 * searched, and on a miss the samples are synthesised, scaled and inserted. The lock is taken once
 * for the search and again for the insertion, so slow synthesis holds up no other caller.
 * Generator, filters and delay lines are locals started afresh for each impulse; the cache is the
 * only state that calls share.
 */
#include "tone/reverb_impulse.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>

#include "tone/block_filter.hpp"

namespace vantrel::tone {

namespace {

// The minimal standard generator of Park and Miller, started at 1 for every
// impulse, so an impulse is the same in every run.
class ParkMiller {
 public:
  // The modulus is prime and x_ starts at 1, so x_ stays within 1 to 2147483646 and never sticks
  // at 0; the product stays below 2^46, well inside 64 bits.
  double next() noexcept {
    x_ = x_ * 16807 % 2147483647;
    return static_cast<double>(x_) / 2147483647.0;
  }

 private:
  std::uint64_t x_ = 1;
};

struct NoiseKind {
  double predelay;  // s
  double start;     // damping at the start of the tail
  double slope;     // damping growth per second
  double limit;     // damping's upper bound
};

constexpr std::array<NoiseKind, 3> kNoiseKinds{{
    {0.008, 0.35, 1.0, 0.95},  // room
    {0.0, 0.05, 0.3, 0.6},     // plate
    {0.02, 0.25, 0.4, 0.95},   // hall
}};

struct SpringLoop {
  double delay;  // s
  std::size_t sections;
  float coefficient;
  float weight;
};

constexpr std::array<SpringLoop, 2> kSpringLoops{{
    {0.037, 60, 0.62f, 1.0f},
    {0.043, 48, 0.55f, 0.8f},
}};

std::vector<float> noise_impulse(const NoiseKind& kind, float d, double rate) {
  const double decay = d;
  // The cap of 6 s shortens only the buffer, not the envelope below: a decay of 12 s is cut off 6
  // s into its tail, after falling by 30 dB.
  const auto length = static_cast<std::size_t>((std::min(decay, 6.0) + kind.predelay) * rate);
  const auto predelay = static_cast<std::size_t>(kind.predelay * rate);
  std::vector<float> out(length, 0.0f);
  ParkMiller noise;
  double o = 0.0;
  for (std::size_t n = predelay, j = 0; n < length; ++n, ++j) {
    const double t = static_cast<double>(j) / rate;
    // The damping climbs as the tail ages; for the hall it reaches its limit of 0.95 after 1.75 s.
    const double h = std::min(kind.slope * t + kind.start, kind.limit);
    o = o * h + (2.0 * noise.next() - 1.0) * (1.0 - h);
    out[n] = static_cast<float>(o * std::pow(10.0, -3.0 * t / decay));
  }
  return out;
}

std::vector<float> spring_impulse(float d, double rate) {
  const auto length = static_cast<std::size_t>((static_cast<double>(std::min(d, 6.0f)) + 0.05) * rate);
  std::vector<float> out(length, 0.0f);
  const auto a = static_cast<float>(std::exp(-28274.333882308139 / rate));  // one pole at 4500 Hz
  const float b = 1.0f - a;
  for (const SpringLoop& loop : kSpringLoops) {
    const auto delay = static_cast<std::size_t>(loop.delay * rate);
    std::vector<float> ring(delay, 0.0f);
    std::vector<std::array<float, 2>> states(loop.sections, {0.0f, 0.0f});  // (X, Y)
    float lp = 0.0f;
    // The loss per trip, so the loop falls by 60 dB in d seconds.
    const float trip = static_cast<float>(delay) / static_cast<float>(rate);
    // With a decay of 2 s the 0.037 s loop gets g = 10^-0.0555, about 0.88 per trip.
    const float g = std::pow(10.0f, -3.0f * trip / d);
    std::size_t position = 0;
    for (std::size_t i = 0; i < length; ++i) {
      // Reads what was written one full delay ago, so it must come before the write to the same
      // slot below.
      lp = lp * a + ring[position] * b;
      float z = g * lp + (i == 0 ? 1.0f : 0.0f);
      for (auto& [x, y] : states) {
        // A first-order allpass: x and y are the section's last input and output. It keeps the
        // level of every frequency but delays high ones longer, which spreads the click into a
        // chirp.
        const float next = (z - y) * loop.coefficient + x;
        x = z;
        y = next;
        z = next;
      }
      ring[position] = z;
      position = position + 1 == delay ? 0 : position + 1;
      out[i] += z * loop.weight;
    }
  }
  BlockFilter high = make_block_filter(FilterShape::high_pass, rate, 200.0f, butterworth_q);
  BlockFilter low = make_block_filter(FilterShape::low_pass, rate, 5000.0f, butterworth_q);
  for (float& v : out) v = low.process(high.process(v));
  return out;
}

void scale_to_unit_energy(std::vector<float>& impulse) {
  double energy = 0.0;
  for (const float x : impulse) energy += static_cast<double>(x) * x;
  // The floor keeps a silent impulse from becoming 0/0; {3, 4} has t = 5 and becomes {0.6, 0.8}.
  const double t = std::max(std::sqrt(energy), 1e-9);
  for (float& x : impulse) x = static_cast<float>(x / t);
}

struct CacheEntry {
  std::size_t kind;
  std::uint32_t hundredths;
  ReverbImpulse impulse;
};

struct Cache {
  std::mutex mutex;
  std::deque<CacheEntry> entries;  // oldest first
};

Cache& cache() {
  static Cache instance;
  return instance;
}

}  // namespace

std::uint32_t decay_hundredths(float decay) noexcept {
  const float scaled = decay * 100.0f;
  if (!(scaled > 0.0f)) return 0;  // negative, zero or NaN
  const float rounded = std::round(scaled);
  // Converting a float of 2^32 or more to 32 bits is undefined, so it is caught first.
  if (rounded >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

std::vector<float> synthesize_reverb(std::size_t kind, float decay, double rate) {
  // A decay of 0 would make the envelope 0/0 at the first sample.
  decay = std::fmax(decay, 0.01f);
  if (kind == reverb_kinds::spring) return spring_impulse(decay, rate);
  const std::size_t noise_kind = kind == reverb_kinds::plate || kind == reverb_kinds::hall ? kind : 0;
  return noise_impulse(kNoiseKinds[noise_kind], decay, rate);
}

ReverbImpulse reverb_impulse(std::size_t kind, float decay, double rate) {
  const std::uint32_t hundredths = decay_hundredths(decay);
  // Synthesising from the key, not from the caller's decay, lets 1.234 and 1.23 share one impulse
  // whichever comes first.
  const float d = static_cast<float>(hundredths) / 100.0f;
  Cache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    for (const CacheEntry& entry : c.entries)
      if (entry.kind == kind && entry.hundredths == hundredths) return entry.impulse;
  }
  auto samples = synthesize_reverb(kind, d, rate);
  scale_to_unit_energy(samples);
  ReverbImpulse impulse = std::make_shared<const std::vector<float>>(std::move(samples));
  std::deque<CacheEntry> dropped;  // freed after the lock is let go
  {
    std::lock_guard lock(c.mutex);
    // Makes room for one entry. Entries leave in order of insertion, as a hit does not move them;
    // a caller still holding a dropped impulse keeps it alive.
    while (c.entries.size() >= reverb_cache_capacity) {
      dropped.push_back(std::move(c.entries.front()));
      c.entries.pop_front();
    }
    c.entries.push_back({kind, hundredths, impulse});
  }
  return impulse;
}

}  // namespace vantrel::tone
