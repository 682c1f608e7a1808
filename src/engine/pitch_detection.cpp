/*
 * Finds the pitch by scoring how much the block differs from itself at each lag and taking a clear
 * dip as the period. `detect_pitch` turns the frequency limits into lags, `normalised_difference`
 * scores them with the help of `autocorrelation`, and the chosen lag is refined between samples
 * before it becomes hertz. The window plus the longest lag must fit in the block, since samples up
 * to window + max_lag - 1 are read.
 */
#include "engine/pitch_detection.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <vector>

#include "engine/real_fft.hpp"

namespace vantrel::engine {
namespace {

constexpr double first_dip = 0.12;   // a lag below this is taken at once
constexpr double weakest_dip = 0.3;  // no lag above this counts as a period
constexpr double dip_margin = 0.08;  // an earlier dip this close to the best wins

// r(tau) = sum over j < window of x[j + tau] x[j], for tau from 0 to max_lag.
std::vector<double> autocorrelation(std::span<const float> x, std::size_t window, std::size_t max_lag) {
  // Padding with zeros meets the transform's length rule: 3000 samples become 4096. Since j + tau
  // stays inside the block, the circular product doesn't wrap round to its start.
  const std::size_t n = std::bit_ceil(x.size());
  std::vector<double> xr(n, 0.0), xi(n, 0.0), wr(n, 0.0), wi(n, 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) xr[i] = x[i];
  for (std::size_t i = 0; i < window; ++i) wr[i] = x[i];
  real_fft(xr, xi);
  real_fft(wr, wi);
  // conj(X) * W; a second forward transform of it gives N r(tau).
  for (std::size_t k = 0; k < n; ++k) {
    const double re = xr[k] * wr[k] + xi[k] * wi[k];
    const double im = xr[k] * wi[k] - xi[k] * wr[k];
    xr[k] = re;
    xi[k] = im;
  }
  real_fft(xr, xi);
  std::vector<double> r(max_lag + 1);
  for (std::size_t tau = 0; tau <= max_lag; ++tau) r[tau] = xr[tau] / static_cast<double>(n);
  return r;
}

// d'(tau) for tau from 0 to max_lag.
std::vector<float> normalised_difference(std::span<const float> x, std::size_t window, std::size_t max_lag) {
  const std::vector<double> r = autocorrelation(x, window, max_lag);
  double e0 = 0.0;
  for (std::size_t j = 0; j < window; ++j) e0 += static_cast<double>(x[j]) * x[j];
  std::vector<float> out(max_lag + 1);
  out[0] = 1.0f;
  double energy = e0;  // sum of x[j]^2 over [tau, tau + window)
  double running = 0.0;
  for (std::size_t tau = 1; tau <= max_lag; ++tau) {
    const double entering = x[tau + window - 1];
    const double leaving = x[tau - 1];
    // The energy slides one sample in and one out, which saves a full sum per lag.
    energy += entering * entering - leaving * leaving;
    // The squared difference expands to e0 + energy - 2 r; rounding can push a perfect match
    // slightly below 0, hence the clamp.
    const double d = std::fmax(e0 + energy - 2.0 * r[tau], 0.0);
    running += d;
    // Dividing by the mean so far gives lag 1 a score of 1 and keeps short lags from winning just
    // by being short. Silence leaves the sum at 0 and scores 1.
    out[tau] = running > 0.0 ? static_cast<float>(d * static_cast<double>(tau) / running) : 1.0f;
  }
  return out;
}

}  // namespace

std::optional<Pitch> detect_pitch(std::span<const float> samples, double rate, double lowest_hz,
                                  double highest_hz) {
  const std::size_t n = samples.size();
  // At 48 kHz, limits of 60 and 1000 Hz give lags 48 to 800; the cap at n / 2 keeps the window at
  // least as long as the longest lag.
  const auto shortest = static_cast<std::size_t>(std::fmax(std::floor(rate / highest_hz), 2.0));
  const std::size_t longest = std::min(static_cast<std::size_t>(std::ceil(rate / lowest_hz)), n / 2);
  if (shortest >= longest || n - longest < longest) return std::nullopt;
  const std::size_t window = n - longest;
  const std::vector<float> d = normalised_difference(samples, window, longest);

  std::size_t tau = 0;
  std::size_t first = shortest;
  while (first <= longest && !(d[first] < first_dip)) ++first;
  if (first <= longest) {
    // The first lag under the limit lies on the slope of a dip, so walk on to its bottom.
    tau = first;
    while (tau < longest && d[tau + 1] < d[tau]) ++tau;
    // With no right neighbour to fit a curve through, the last lag is returned unrefined.
    if (tau == longest) {
      return Pitch{rate / static_cast<double>(longest), 1.0 - d[longest]};
    }
  } else {
    std::size_t best = shortest;
    for (std::size_t t = shortest + 1; t <= longest; ++t) {
      if (d[t] < d[best]) best = t;
    }
    if (d[best] > weakest_dip) return std::nullopt;
    tau = best;
    if (best > shortest + 1) {
      // Multiples of the period dip as well. A best of 0.15 at lag 400 gives way to a dip of 0.21
      // at lag 200, so a 48 kHz block reads 240 Hz and not 120.
      for (std::size_t t = shortest + 1; t < best; ++t) {
        if (d[t] <= d[best] + dip_margin && d[t] <= d[t - 1] && d[t] < d[t + 1]) {
          tau = t;
          break;
        }
      }
    }
  }

  double refined = static_cast<double>(tau);
  if (tau > 1 && tau < longest) {
    const double a = d[tau - 1], b = d[tau], c = d[tau + 1];
    // The vertex of the parabola through three scores: 0.20, 0.10 and 0.14 shift the lag by about
    // +0.21. A flat triple divides by 0, and the check below drops it.
    const double delta = (a - c) / (2.0 * (a - 2.0 * b + c));
    if (std::isfinite(delta) && std::fabs(delta) < 1.0) refined += delta;
  }
  return Pitch{rate / refined, 1.0 - d[tau]};
}

}  // namespace vantrel::engine
