#include "dsp/oversampler.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace vantrel::dsp {

std::vector<double> halfband_coefs(double k, double q, std::size_t n) {
  const double order = static_cast<double>(2 * n + 1);
  const double pi = std::numbers::pi;
  std::vector<double> coefs;
  coefs.reserve(n);
  for (std::size_t c = 1; c <= n; ++c) {
    const double cd = static_cast<double>(c);
    double num = 0.0;
    for (int i = 0; i < 64; ++i) {
      const double weight = std::pow(q, static_cast<double>(i * (i + 1)));
      num += (i % 2 == 0 ? 1.0 : -1.0) * weight * std::sin((2 * i + 1) * cd * pi / order);
      if (weight < 1e-100) break;
    }
    double den = 0.0;
    for (int i = 1; i < 64; ++i) {
      const double weight = std::pow(q, static_cast<double>(i * i));
      den += (i % 2 == 0 ? 1.0 : -1.0) * weight * std::cos(2 * i * cd * pi / order);
      if (weight < 1e-100) break;
    }
    const double w = std::pow(q, 0.25) * num / (den + 0.5);
    const double w2 = w * w;
    const double x = std::sqrt((1 - w2 * k) * (1 - w2 / k)) / (1 + w2);
    coefs.push_back((1 - x) / (1 + x));
  }
  return coefs;
}

HalfBand new_halfband(const std::vector<double>& coefs) {
  if (coefs.size() > 12) {
    std::fprintf(stderr, "a half-band design has at most 12 coefficients\n");
    std::abort();
  }
  HalfBand stage;
  for (std::size_t i = 0; i < coefs.size(); ++i) {
    AllpassBranch& branch = i % 2 == 0 ? stage.a : stage.b;
    branch.coefs[branch.count++] = static_cast<float>(coefs[i]);
  }
  return stage;
}

Oversampler new_oversampler() {
  const auto steep = halfband_coefs(kSteepDesign.k, kSteepDesign.q, kSteepDesign.count);
  const auto wide = halfband_coefs(kWideDesign.k, kWideDesign.q, kWideDesign.count);
  return Oversampler{new_halfband(steep), new_halfband(wide), new_halfband(wide), new_halfband(steep)};
}

namespace {

void flush(AllpassBranch& branch) noexcept VANTREL_NONBLOCKING {
  for (float& v : branch.xs)
    if (std::fabs(v) < 1e-20f) v = 0.0f;
  for (float& v : branch.ys)
    if (std::fabs(v) < 1e-20f) v = 0.0f;
}

}  // namespace

void flush_oversampler_denormals(Oversampler& os) noexcept VANTREL_NONBLOCKING {
  for (HalfBand* stage : {&os.up1, &os.up2, &os.down2, &os.down1}) {
    flush(stage->a);
    flush(stage->b);
  }
}

}  // namespace vantrel::dsp
