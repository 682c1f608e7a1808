/*
 * Designs the half-band allpass coefficients, builds the four filter stages from them, and runs
 * blocks of samples up to four times the rate and back. The vector forms the processor can run are
 * found once at load; a block call then checks the form and the stages' section counts and takes
 * the plain loops if either does not fit. Filter state lives in the Oversampler between calls: a
 * run loads it, advances it and writes it back, so consecutive blocks of a stream must go through
 * the same object in order.
 */
#include "dsp/oversampler.hpp"

#include "dsp/oversampler_lanes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace vantrel::dsp {

// Each coefficient comes from the quotient of two fast-converging alternating series in q, taken
// at the angle c * pi / (2n + 1); k enters only in the square root. With n = 8 the angles are
// multiples of pi / 17.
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
      // The exponents grow quadratically, so few terms count: with the steep q of about 0.0577, i
      // = 9 gives q^90, below 1e-111, and the sum ends there, that term included.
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
  // A branch has room for six sections and the split alternates, so a 13th coefficient would be
  // written past branch A's arrays.
  if (coefs.size() > 12) {
    std::fprintf(stderr, "a half-band design has at most 12 coefficients\n");
    std::abort();
  }
  HalfBand stage;
  for (std::size_t i = 0; i < coefs.size(); ++i) {
    // Five coefficients give branch A numbers 0, 2 and 4, and branch B numbers 1 and 3.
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

// One branch of exactly N sections with its state in locals.
template <std::size_t N>
struct HeldBranch {
  std::array<float, N> c{}, x{}, y{};

  explicit HeldBranch(const AllpassBranch& branch) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
      c[i] = branch.coefs[i];
      x[i] = branch.xs[i];
      y[i] = branch.ys[i];
    }
  }
  float operator()(float v) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
      // Has to stay the same expression as in AllpassBranch, rounding included, because block runs
      // promise the same bits as single samples.
      const float o = (v - y[i]) * c[i] + x[i];
      x[i] = v;
      y[i] = o;
      v = o;
    }
    return v;
  }
  // Without this the next run would resume from the state before this one.
  void store(AllpassBranch& branch) const noexcept {
    for (std::size_t i = 0; i < N; ++i) {
      branch.xs[i] = x[i];
      branch.ys[i] = y[i];
    }
  }
};

// The counts must match exactly: a surplus section with coefficient zero does not pass its input
// through but gives the previous one, a delay of one sample.
bool is(const HalfBand& stage, std::size_t a, std::size_t b) noexcept {
  return stage.a.count == a && stage.b.count == b;
}

// Keeps a decaying recursion from drifting into denormal floats, which many processors handle
// slowly. A NaN fails the comparison and stays.
void flush(AllpassBranch& branch) noexcept VANTREL_NONBLOCKING {
  for (float& v : branch.xs)
    if (std::fabs(v) < 1e-20f) v = 0.0f;
  for (float& v : branch.ys)
    if (std::fabs(v) < 1e-20f) v = 0.0f;
}

// The lane forms hold the steep design at the chain's rate and the wide one
// inside.
bool laned(const HalfBand& outer, const HalfBand& inner) noexcept {
  return is(outer, kSteepA, kSteepB) && is(inner, kWideA, kWideB);
}

// Whether this processor runs each form, in the order of the enumeration.
std::array<bool, kOversamplerForms.size()> runs_forms() noexcept {
  std::array<bool, kOversamplerForms.size()> runs{};
  runs[static_cast<std::size_t>(OversamplerForm::plain)] = true;
#if defined(__x86_64__)
  // Needed before the feature query, as this runs during static initialization, possibly ahead of
  // the runtime's own setup.
  __builtin_cpu_init();
  runs[static_cast<std::size_t>(OversamplerForm::sse2)] = true;
  runs[static_cast<std::size_t>(OversamplerForm::avx2)] = __builtin_cpu_supports("avx2");
#endif
  return runs;
}

const std::array<bool, kOversamplerForms.size()> kRuns = runs_forms();

// The widest form that runs here.
OversamplerForm fastest() noexcept {
  for (std::size_t i = kOversamplerForms.size(); i-- > 0;)
    if (kRuns[i]) return kOversamplerForms[i];
  return OversamplerForm::plain;
}

// Must stay below kRuns: these objects are initialized in order of definition, and `fastest` reads
// that table.
const OversamplerForm kFastest = fastest();

void upsample_plain(Oversampler& os, const float* in, float* out,
                    std::size_t n) noexcept VANTREL_NONBLOCKING {
  if (!is(os.up1, kSteepA, kSteepB) || !is(os.up2, kWideA, kWideB)) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto up = upsample(os, in[i]);
      std::copy(up.begin(), up.end(), out + 4 * i);
    }
    return;
  }
  HeldBranch<kSteepA> a1(os.up1.a);
  HeldBranch<kSteepB> b1(os.up1.b);
  HeldBranch<kWideA> a2(os.up2.a);
  HeldBranch<kWideB> b2(os.up2.b);
  for (std::size_t i = 0; i < n; ++i) {
    const float a = a1(in[i]);
    const float b = b1(in[i]);
    // The inner stage runs at twice the rate, so each of its branches must take `a` before `b`.
    out[4 * i] = a2(a);
    out[4 * i + 1] = b2(a);
    out[4 * i + 2] = a2(b);
    out[4 * i + 3] = b2(b);
  }
  a1.store(os.up1.a);
  b1.store(os.up1.b);
  a2.store(os.up2.a);
  b2.store(os.up2.b);
}

void downsample_plain(Oversampler& os, const float* in, float* out,
                      std::size_t n) noexcept VANTREL_NONBLOCKING {
  if (!is(os.down2, kWideA, kWideB) || !is(os.down1, kSteepA, kSteepB)) {
    for (std::size_t i = 0; i < n; ++i) {
      const float* q = in + 4 * i;
      out[i] = downsample(os, q[0], q[1], q[2], q[3]);
    }
    return;
  }
  HeldBranch<kWideA> a2(os.down2.a);
  HeldBranch<kWideB> b2(os.down2.b);
  HeldBranch<kSteepA> a1(os.down1.a);
  HeldBranch<kSteepB> b1(os.down1.b);
  for (std::size_t i = 0; i < n; ++i) {
    const float* q = in + 4 * i;
    // The two calls in a sum may run in either order, as their states are separate, but u0 must
    // come before u1 so that a2 sees q[1] before q[3].
    const float u0 = 0.5f * (a2(q[1]) + b2(q[0]));
    const float u1 = 0.5f * (a2(q[3]) + b2(q[2]));
    out[i] = 0.5f * (a1(u1) + b1(u0));
  }
  a2.store(os.down2.a);
  b2.store(os.down2.b);
  a1.store(os.down1.a);
  b1.store(os.down1.b);
}

}  // namespace

OversamplerForm fastest_oversampler_form() noexcept { return kFastest; }

bool runs_oversampler_form(OversamplerForm form) noexcept {
  const auto i = static_cast<std::size_t>(form);
  // The bound also rejects values cast from outside the enumeration.
  return i < kRuns.size() && kRuns[i];
}

const char* oversampler_form_name(OversamplerForm form) noexcept {
  switch (form) {
    case OversamplerForm::plain:
      return "plain";
    case OversamplerForm::sse2:
      return "sse2";
    case OversamplerForm::avx2:
      return "avx2";
  }
  return "unknown";
}

void upsample_block(Oversampler& os, const float* in, float* out,
                    std::size_t n) noexcept VANTREL_NONBLOCKING {
  upsample_block(os, in, out, n, kFastest);
}

void downsample_block(Oversampler& os, const float* in, float* out,
                      std::size_t n) noexcept VANTREL_NONBLOCKING {
  downsample_block(os, in, out, n, kFastest);
}

void upsample_block(Oversampler& os, const float* in, float* out, std::size_t n,
                    OversamplerForm form) noexcept VANTREL_NONBLOCKING {
  // The lane forms have their section counts fixed at compile time, so other designs take the
  // plain form, which handles any count.
  if (!laned(os.up1, os.up2) || !runs_oversampler_form(form)) form = OversamplerForm::plain;
  switch (form) {
#if defined(__x86_64__)
    case OversamplerForm::sse2:
      return lanes::upsample_sse2(os, in, out, n);
    case OversamplerForm::avx2:
      return lanes::upsample_avx2(os, in, out, n);
#endif
    default:
      return upsample_plain(os, in, out, n);
  }
}

void downsample_block(Oversampler& os, const float* in, float* out, std::size_t n,
                      OversamplerForm form) noexcept VANTREL_NONBLOCKING {
  if (!laned(os.down1, os.down2) || !runs_oversampler_form(form)) form = OversamplerForm::plain;
  switch (form) {
#if defined(__x86_64__)
    case OversamplerForm::sse2:
      return lanes::downsample_sse2(os, in, out, n);
    case OversamplerForm::avx2:
      return lanes::downsample_avx2(os, in, out, n);
#endif
    default:
      return downsample_plain(os, in, out, n);
  }
}

// Works on the stored state, so it belongs between block runs, which hold their own copy until
// they end.
void flush_oversampler_denormals(Oversampler& os) noexcept VANTREL_NONBLOCKING {
  for (HalfBand* stage : {&os.up1, &os.up2, &os.down2, &os.down1}) {
    flush(stage->a);
    flush(stage->b);
  }
}

}  // namespace vantrel::dsp
