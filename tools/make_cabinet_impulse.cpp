// Makes the built-in cabinet impulse: the response of a miked two-by-twelve
// open-back combo, as a minimum-phase impulse of 1310 frames at 44100 Hz,
// written as a 16-bit PCM stereo WAV with both channels equal and the
// loudest sample at 32440. The response is designed as a magnitude curve
// (open-back low end with a loose bass bump, a scooped low-mid, the cone's
// presence peak and break-up notch, the steep fall of a guitar speaker above
// 5 kHz) and turned minimum-phase through the real cepstrum. The cepstrum's
// first terms are then chosen to give the impulse the quick onset of a mic
// at the cone, and its detail a level, so that the taps the cabinet block
// makes of the file (at 48000 Hz, under a convolver node's level rule) come
// to the level and the onset below. Cut to length with a short fade.
// Deterministic: the same bytes on every run.
//
//   make_cabinet_impulse <output.wav>
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "tone/cabinet_impulse.hpp"

namespace {

using Complex = std::complex<double>;

constexpr double kRate = 44100.0;
constexpr std::size_t kFrames = 1310;
constexpr std::size_t kFftSize = 16384;  // long, so the cepstrum barely folds
constexpr int kPeak = 32440;

// In-place radix-2 transform; `inverse` also divides by the length.
void fft(std::vector<Complex>& a, bool inverse) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double angle = 2 * std::numbers::pi / static_cast<double>(len) * (inverse ? 1 : -1);
    const Complex root(std::cos(angle), std::sin(angle));
    for (std::size_t i = 0; i < n; i += len) {
      Complex w(1.0);
      for (std::size_t k = 0; k < len / 2; ++k) {
        const Complex u = a[i + k];
        const Complex v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= root;
      }
    }
  }
  if (inverse)
    for (Complex& v : a) v /= static_cast<double>(n);
}

// An RBJ biquad, for its magnitude only.
struct Biquad {
  double b0, b1, b2, a0, a1, a2;

  double magnitude(double hz) const {
    const Complex z = std::polar(1.0, -2 * std::numbers::pi * hz / kRate);
    return std::abs((b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z));
  }
};

enum class Shape { low_pass, high_pass, peaking };

Biquad design(Shape shape, double hz, double q, double gain_db = 0.0) {
  const double w0 = 2 * std::numbers::pi * hz / kRate;
  const double alpha = std::sin(w0) / (2 * q);
  const double cw = std::cos(w0);
  const double a = std::pow(10.0, gain_db / 40.0);
  switch (shape) {
    case Shape::low_pass:
      return {(1 - cw) / 2, 1 - cw, (1 - cw) / 2, 1 + alpha, -2 * cw, 1 - alpha};
    case Shape::high_pass:
      return {(1 + cw) / 2, -(1 + cw), (1 + cw) / 2, 1 + alpha, -2 * cw, 1 - alpha};
    case Shape::peaking:
      break;
  }
  return {1 + alpha * a, -2 * cw, 1 - alpha * a, 1 + alpha / a, -2 * cw, 1 - alpha / a};
}

// The cabinet's magnitude response, as a cascade of sections.
std::vector<Biquad> cabinet_sections() {
  return {
      design(Shape::high_pass, 70.0, 0.8),        // open back: the low end leaks away
      design(Shape::peaking, 115.0, 1.4, 3.5),    // the loose cabinet bump
      design(Shape::peaking, 420.0, 0.9, -2.5),   // low-mid scoop of a 12" cone
      design(Shape::peaking, 1250.0, 2.0, 1.5),   // cone body
      design(Shape::peaking, 2000.0, 2.0, 12.0),  // presence peak, mic near the cap
      design(Shape::peaking, 3700.0, 2.5, 2.5),   // second break-up peak
      design(Shape::peaking, 4800.0, 4.0, -4.0),  // break-up notch
      design(Shape::low_pass, 5200.0, 0.75),      // the speaker's fall
      design(Shape::low_pass, 6200.0, 0.6),
      design(Shape::low_pass, 9000.0, 0.55),       // and what the mic hears past it
      design(Shape::peaking, 9000.0, 1.0, -10.0),  // the cone's own fall past its break-up
  };
}

// The cabinet's log magnitude at every bin of the transform.
std::vector<double> log_magnitude() {
  const auto sections = cabinet_sections();
  std::vector<double> log_gain(kFftSize);
  for (std::size_t k = 0; k <= kFftSize / 2; ++k) {
    const double hz = static_cast<double>(k) * kRate / static_cast<double>(kFftSize);
    double magnitude = 1.0;
    for (const auto& s : sections) magnitude *= s.magnitude(hz);
    log_gain[k] = std::log(std::max(magnitude, 1e-6));  // floor at -120 dB
    if (k != 0 && k != kFftSize / 2) log_gain[kFftSize - k] = log_gain[k];
  }
  return log_gain;
}

// The real cepstrum folded onto positive time: the complex cepstrum of the
// minimum-phase impulse with that magnitude.
std::vector<double> minimum_phase_cepstrum(const std::vector<double>& log_gain) {
  std::vector<Complex> c(log_gain.begin(), log_gain.end());
  fft(c, true);
  std::vector<double> folded(kFftSize, 0.0);
  folded[0] = c[0].real();
  for (std::size_t n = 1; n < kFftSize / 2; ++n) folded[n] = 2.0 * c[n].real();
  folded[kFftSize / 2] = c[kFftSize / 2].real();
  return folded;
}

// The impulse of a causal cepstrum, cut to length with a short fade. A
// causal cepstrum always gives a minimum-phase impulse.
std::vector<double> impulse_of(const std::vector<double>& cepstrum) {
  std::vector<Complex> spectrum(cepstrum.begin(), cepstrum.end());
  fft(spectrum, false);
  for (Complex& v : spectrum) v = std::exp(v);
  fft(spectrum, true);
  std::vector<double> h(kFrames);
  constexpr std::size_t fade = 160;
  for (std::size_t n = 0; n < kFrames; ++n) {
    double w = 1.0;
    if (n + fade >= kFrames) {
      const double t = static_cast<double>(n + fade - kFrames + 1) / static_cast<double>(fade);
      w = 0.5 + 0.5 * std::cos(std::numbers::pi * t);
    }
    h[n] = spectrum[n].real() * w;
  }
  return h;
}

// The first samples of a minimum-phase impulse follow from the first terms
// of its cepstrum alone (h[n] = sum over k of k / n × c[k] × h[n - k]), so
// the onset can be shaped exactly while the terms after it keep the
// cabinet's resonances. `detail` scales those later terms.
std::vector<double> shaped_cepstrum(const std::vector<double>& cepstrum, const std::vector<double>& onset,
                                    double detail) {
  std::vector<double> c(cepstrum.size());
  for (std::size_t n = onset.size(); n < c.size(); ++n) c[n] = detail * cepstrum[n];
  c[0] = std::log(onset[0]);
  for (std::size_t n = 1; n < onset.size(); ++n) {
    double known = 0.0;
    for (std::size_t k = 1; k < n; ++k) known += static_cast<double>(k) * c[k] * onset[n - k];
    c[n] = (static_cast<double>(n) * onset[n] - known) / (static_cast<double>(n) * onset[0]);
  }
  return c;
}

// The taps at 48000 Hz, as the cabinet block's level rule (1 / rms, -58 dB,
// 44100 / 48000) leaves them: their level and their first five.
constexpr double kTapScale = 0.0219;
constexpr std::array<double, 5> kOnsetTaps = {0.0108, 0.0213, 0.0219, 0.0163, 0.0091};
// The onset samples the solver shapes; the third stays at 1, since the taps
// do not depend on the impulse's overall level.
constexpr std::size_t kFixed = 2;

// The impulse scaled to the loudest sample of the file, as the file holds it
// (`rounded`: in whole 16-bit steps).
std::vector<float> as_stored(const std::vector<double>& h, bool rounded) {
  double loudest = 0.0;
  for (const double v : h) loudest = std::max(loudest, std::fabs(v));
  std::vector<float> stored;
  for (const double v : h) {
    const double sample = v * kPeak / loudest;
    stored.push_back(static_cast<float>(rounded ? static_cast<double>(std::lround(sample)) : sample) /
                     32768.0f);
  }
  return stored;
}

// How far an impulse's taps miss their level and their onset, each as a
// relative error.
std::vector<double> misses(const std::vector<double>& h, bool rounded = false) {
  const std::vector<float> stored = as_stored(h, rounded);
  const std::vector<float> at48 = vantrel::tone::impulse_channel_48k(stored, 0, 1, 44100);
  const float scale = vantrel::tone::cabinet_scale({at48});
  std::vector<double> miss{scale / kTapScale - 1.0};
  for (std::size_t i = 0; i < kOnsetTaps.size(); ++i) miss.push_back(scale * at48[i] / kOnsetTaps[i] - 1.0);
  return miss;
}

double squared(const std::vector<double>& f) {
  double sum = 0.0;
  for (const double m : f) sum += m * m;
  return sum;
}

// x with a x = b, by Gauss-Jordan elimination (a square, row by row).
std::vector<double> solve_linear(std::vector<std::vector<double>> a, std::vector<double> b) {
  const std::size_t n = b.size();
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < n; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    std::swap(a[col], a[pivot]);
    std::swap(b[col], b[pivot]);
    for (std::size_t r = 0; r < n; ++r) {
      if (r == col) continue;
      const double factor = a[r][col] / a[col][col];
      for (std::size_t k = col; k < n; ++k) a[r][k] -= factor * a[col][k];
      b[r] -= factor * b[col];
    }
  }
  for (std::size_t k = 0; k < n; ++k) b[k] /= a[k][k];
  return b;
}

// Levenberg-Marquardt steps from `u` towards misses of nothing.
template <typename Misses>
std::vector<double> least_misses(std::vector<double> u, const Misses& misses_of) {
  double damping = 1e-3;
  auto f = misses_of(u);
  for (int iteration = 0; iteration < 400 && squared(f) > 1e-14; ++iteration) {
    constexpr double delta = 1e-6;
    std::vector<std::vector<double>> jacobian(f.size(), std::vector<double>(u.size()));
    for (std::size_t k = 0; k < u.size(); ++k) {
      auto v = u;
      v[k] += delta;
      const auto g = misses_of(v);
      for (std::size_t i = 0; i < f.size(); ++i) jacobian[i][k] = (g[i] - f[i]) / delta;
    }
    bool improved = false;
    while (!improved && damping < 1e8) {
      std::vector<std::vector<double>> a(u.size(), std::vector<double>(u.size()));
      std::vector<double> b(u.size());
      for (std::size_t i = 0; i < u.size(); ++i) {
        for (std::size_t k = 0; k < u.size(); ++k) {
          for (std::size_t r = 0; r < f.size(); ++r) a[i][k] += jacobian[r][i] * jacobian[r][k];
        }
        a[i][i] += damping * (1.0 + a[i][i]);
        for (std::size_t r = 0; r < f.size(); ++r) b[i] -= jacobian[r][i] * f[r];
      }
      const auto step = solve_linear(a, b);
      auto v = u;
      for (std::size_t k = 0; k < u.size(); ++k) v[k] += step[k];
      const auto g = v[0] > 0.0 ? misses_of(v) : f;
      if (std::isfinite(squared(g)) && squared(g) < squared(f)) {
        u = v;
        f = g;
        improved = true;
        damping = std::max(damping / 4, 1e-12);
      } else {
        damping *= 4;
      }
    }
    if (!improved) break;
  }
  return u;
}

// The cabinet's minimum-phase impulse, its first six samples and its detail
// shaped until the taps meet their level and onset.
std::vector<double> minimum_phase_impulse() {
  const std::vector<double> cepstrum = minimum_phase_cepstrum(log_magnitude());
  // The free onset samples, then the detail.
  const auto impulse = [&](const std::vector<double>& v) {
    std::vector<double> onset(v.size());
    for (std::size_t i = 0, j = 0; i < onset.size(); ++i) onset[i] = i == kFixed ? 1.0 : v[j++];
    return impulse_of(shaped_cepstrum(cepstrum, onset, v.back()));
  };
  const std::vector<double> start = {0.5, 0.97, 0.75, 0.42, 0.1, 1.0};
  return impulse(least_misses(start, [&](const std::vector<double>& v) { return misses(impulse(v)); }));
}

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xffff));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

std::string wav_bytes(const std::vector<double>& h) {
  double loudest = 0.0;
  for (const double v : h) loudest = std::max(loudest, std::fabs(v));
  const double scale = kPeak / loudest;
  const std::uint32_t data_size = kFrames * 4;
  std::string out = "RIFF";
  put32(out, 36 + data_size);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);
  put16(out, 2);
  put32(out, 44100);
  put32(out, 44100 * 4);
  put16(out, 4);
  put16(out, 16);
  out += "data";
  put32(out, data_size);
  for (const double v : h) {
    const auto sample = static_cast<std::int16_t>(std::lround(v * scale));
    put16(out, static_cast<std::uint16_t>(sample));
    put16(out, static_cast<std::uint16_t>(sample));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_cabinet_impulse <output.wav>\n");
    return 2;
  }
  const std::vector<double> impulse = minimum_phase_impulse();
  const std::vector<double> missed = misses(impulse, true);
  std::printf("level %.5f, first taps", kTapScale * (1.0 + missed[0]));
  for (std::size_t i = 0; i < kOnsetTaps.size(); ++i)
    std::printf(" %.5f", kOnsetTaps[i] * (1.0 + missed[i + 1]));
  std::printf("\n");
  const std::string bytes = wav_bytes(impulse);
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
