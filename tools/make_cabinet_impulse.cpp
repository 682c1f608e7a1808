// Makes the built-in cabinet impulse: the response of a miked two-by-twelve
// open-back combo, as a minimum-phase impulse of 1310 frames at 44100 Hz,
// written as a 16-bit PCM stereo WAV with both channels equal and the
// loudest sample at 32440. The response is designed as a magnitude curve
// (open-back low end with a loose bass bump, a scooped low-mid, the cone's
// presence peaks and break-up notch, the steep fall of a guitar speaker above
// 5 kHz), turned minimum-phase through the real cepstrum, cut to length with
// a short fade. Deterministic: the same bytes on every run.
//
//   make_cabinet_impulse <output.wav>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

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
      design(Shape::peaking, 2300.0, 1.3, 4.5),   // presence peak, mic near the cap
      design(Shape::peaking, 3700.0, 2.5, 2.5),   // second break-up peak
      design(Shape::peaking, 4800.0, 4.0, -4.0),  // break-up notch
      design(Shape::low_pass, 5200.0, 0.75),      // the speaker's fall
      design(Shape::low_pass, 6200.0, 0.6),
      design(Shape::low_pass, 9000.0, 0.55),  // and what the mic hears past it
  };
}

std::vector<double> minimum_phase_impulse() {
  const auto sections = cabinet_sections();
  std::vector<Complex> spectrum(kFftSize);
  for (std::size_t k = 0; k <= kFftSize / 2; ++k) {
    const double hz = static_cast<double>(k) * kRate / static_cast<double>(kFftSize);
    double magnitude = 1.0;
    for (const auto& s : sections) magnitude *= s.magnitude(hz);
    spectrum[k] = std::log(std::max(magnitude, 1e-6));  // floor at -120 dB
    if (k != 0 && k != kFftSize / 2) spectrum[kFftSize - k] = spectrum[k];
  }
  // Real cepstrum, folded onto positive time: the minimum-phase log spectrum.
  fft(spectrum, true);
  for (std::size_t n = 1; n < kFftSize / 2; ++n) {
    spectrum[n] *= 2.0;
    spectrum[kFftSize - n] = 0.0;
  }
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
  const std::string bytes = wav_bytes(minimum_phase_impulse());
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
