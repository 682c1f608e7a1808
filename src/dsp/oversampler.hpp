#pragma once
// Four-times oversampling for the distortion curves: two cascaded 2x stages
// each way, each stage a polyphase half-band filter of two chains of
// first-order allpass sections (recursive: little delay, non-linear phase).
// The stage at the chain's own rate uses the steep design, the inner stage
// the cheaper wide one. Runs in 32-bit floats; only the design is 64-bit.
#include <array>
#include <cstddef>
#include <vector>

#include "base/realtime.hpp"

namespace vantrel::dsp {

// One chain of up to six first-order allpass sections.
struct AllpassBranch {
  std::array<float, 6> coefs{};
  std::size_t count = 0;
  std::array<float, 6> xs{};  // per section, its last input
  std::array<float, 6> ys{};  // per section, its last output

  float operator()(float v) noexcept VANTREL_NONBLOCKING;
};

// One 2x stage.
struct HalfBand {
  AllpassBranch a;
  AllpassBranch b;
};

struct Oversampler {
  HalfBand up1;    // 1x to 2x, steep
  HalfBand up2;    // 2x to 4x, wide
  HalfBand down2;  // 4x to 2x, wide
  HalfBand down1;  // 2x to 1x, steep
};

// The two designs as the parameters k and q of the coefficient formula.
struct HalfBandDesign {
  double k;
  double q;
  std::size_t count;
};
inline constexpr HalfBandDesign kSteepDesign{0.7772513424004509, 0.057658850681336145, 8};
inline constexpr HalfBandDesign kWideDesign{0.402741652815428, 0.011059250790008454, 5};
// Their branches' section counts: the even coefficients go to branch A.
inline constexpr std::size_t kSteepA = (kSteepDesign.count + 1) / 2, kSteepB = kSteepDesign.count / 2;
inline constexpr std::size_t kWideA = (kWideDesign.count + 1) / 2, kWideB = kWideDesign.count / 2;

// Builds the four stages with every state zero (allocates temporary lists).
Oversampler new_oversampler();
// The allpass coefficients of a half-band filter of order 2n + 1.
std::vector<double> halfband_coefs(double k, double q, std::size_t n);
// Even coefficients to branch A, odd to branch B. More than 12 is fatal.
HalfBand new_halfband(const std::vector<double>& coefs);
// One sample raised to four, in time order.
std::array<float, 4> upsample(Oversampler& os, float s) noexcept VANTREL_NONBLOCKING;
// Four samples, in time order, brought back to one.
float downsample(Oversampler& os, float t0, float t1, float t2, float t3) noexcept VANTREL_NONBLOCKING;
// The forms a block run can take, every one giving the same bits: the plain
// one (each branch on its own, the reference, on every processor), and
// vector lanes in SSE2 or AVX2 (the wider one doing the same work in fewer
// instructions).
enum class OversamplerForm { plain, sse2, avx2 };
inline constexpr std::array<OversamplerForm, 3> kOversamplerForms{
    OversamplerForm::plain, OversamplerForm::sse2, OversamplerForm::avx2};
const char* oversampler_form_name(OversamplerForm form) noexcept;
// The fastest form this processor runs, chosen when the program loads.
OversamplerForm fastest_oversampler_form() noexcept;
// Whether this processor runs `form`.
bool runs_oversampler_form(OversamplerForm form) noexcept;
// A run of `n` samples raised to four (`out` holds 4 x `n`), and a run of
// 4 x `n` brought back to `n`: the same arithmetic as `upsample` and
// `downsample` called sample by sample, so the same bits, but with every
// section's state held in registers so that the sections' recurrences
// overlap instead of queueing behind one another. In the fastest form, or in
// `form` (the plain one where this processor does not run it). `in` and `out`
// must not overlap.
void upsample_block(Oversampler& os, const float* in, float* out, std::size_t n) noexcept VANTREL_NONBLOCKING;
void downsample_block(Oversampler& os, const float* in, float* out,
                      std::size_t n) noexcept VANTREL_NONBLOCKING;
void upsample_block(Oversampler& os, const float* in, float* out, std::size_t n,
                    OversamplerForm form) noexcept VANTREL_NONBLOCKING;
void downsample_block(Oversampler& os, const float* in, float* out, std::size_t n,
                      OversamplerForm form) noexcept VANTREL_NONBLOCKING;
// Sets every state value below 1e-20 in magnitude to exactly 0.
void flush_oversampler_denormals(Oversampler& os) noexcept VANTREL_NONBLOCKING;

// ---------------------------------------------------------------------------
// The per-sample steps are inline so that the distortion blocks' loops can
// interleave the independent branches.

inline float AllpassBranch::operator()(float v) noexcept VANTREL_NONBLOCKING {
  for (std::size_t i = 0; i < count; ++i) {
    const float y = (v - ys[i]) * coefs[i] + xs[i];
    xs[i] = v;
    ys[i] = y;
    v = y;
  }
  return v;
}

inline std::array<float, 4> upsample(Oversampler& os, float s) noexcept VANTREL_NONBLOCKING {
  const float a = os.up1.a(s);
  const float b = os.up1.b(s);
  return {os.up2.a(a), os.up2.b(a), os.up2.a(b), os.up2.b(b)};
}

inline float downsample(Oversampler& os, float t0, float t1, float t2,
                        float t3) noexcept VANTREL_NONBLOCKING {
  // In each pair the later sample goes through branch A, the earlier through B.
  const float u0 = 0.5f * (os.down2.a(t1) + os.down2.b(t0));
  const float u1 = 0.5f * (os.down2.a(t3) + os.down2.b(t2));
  return 0.5f * (os.down1.a(u1) + os.down1.b(u0));
}

}  // namespace vantrel::dsp
