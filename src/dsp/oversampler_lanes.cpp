#include "dsp/oversampler_lanes.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vantrel::dsp::lanes {

#if defined(__x86_64__)

namespace {

// The stage's two branches in one register: lane 0 branch A, lane 1 branch
// B, lanes 2 and 3 idle. Past the end of the shorter branch its lane runs
// idle sections (coefficient zero, state never kept) and its output is the
// value where it ended. Inlined into each entry point, so that every entry
// point gets its own encoding and keeps the state in registers.
template <std::size_t A, std::size_t B>
struct LanePair {
  static constexpr std::size_t N = A > B ? A : B;
  __m128 c[N], x[N], y[N];

  [[gnu::always_inline]] explicit LanePair(const HalfBand& stage) noexcept {
#pragma GCC unroll 8
    for (std::size_t i = 0; i < N; ++i) {
      const bool in_a = i < A, in_b = i < B;
      c[i] = _mm_setr_ps(in_a ? stage.a.coefs[i] : 0.0f, in_b ? stage.b.coefs[i] : 0.0f, 0.0f, 0.0f);
      x[i] = _mm_setr_ps(in_a ? stage.a.xs[i] : 0.0f, in_b ? stage.b.xs[i] : 0.0f, 0.0f, 0.0f);
      y[i] = _mm_setr_ps(in_a ? stage.a.ys[i] : 0.0f, in_b ? stage.b.ys[i] : 0.0f, 0.0f, 0.0f);
    }
  }

  // `v` through both branches: lane 0 of the result is branch A's output,
  // lane 1 branch B's.
  [[gnu::always_inline]] __m128 operator()(__m128 v) noexcept {
    __m128 out_a = v, out_b = v;
#pragma GCC unroll 8
    for (std::size_t i = 0; i < N; ++i) {
      const __m128 o = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(v, y[i]), c[i]), x[i]);
      x[i] = v;
      y[i] = o;
      v = o;
      if (i + 1 == A) out_a = o;
      if (i + 1 == B) out_b = o;
    }
    return _mm_move_ss(out_b, out_a);
  }

  [[gnu::always_inline]] void store(HalfBand& stage) const noexcept {
#pragma GCC unroll 8
    for (std::size_t i = 0; i < N; ++i) {
      alignas(16) float xs[4], ys[4];
      _mm_store_ps(xs, x[i]);
      _mm_store_ps(ys, y[i]);
      if (i < A) {
        stage.a.xs[i] = xs[0];
        stage.a.ys[i] = ys[0];
      }
      if (i < B) {
        stage.b.xs[i] = xs[1];
        stage.b.ys[i] = ys[1];
      }
    }
  }
};

constexpr std::size_t kSteepA = (kSteepDesign.count + 1) / 2, kSteepB = kSteepDesign.count / 2;
constexpr std::size_t kWideA = (kWideDesign.count + 1) / 2, kWideB = kWideDesign.count / 2;

[[gnu::always_inline]] inline void upsample_run(Oversampler& os, const float* in, float* out,
                                                std::size_t n) noexcept {
  LanePair<kSteepA, kSteepB> up1(os.up1);
  LanePair<kWideA, kWideB> up2(os.up2);
  // Branch A's output raised first, then branch B's, through the same inner
  // stage (lane 0 its branch A, lane 1 its branch B), into four samples.
  auto inner = [&up2](__m128 ab, float* four) noexcept {
    const __m128 from_a = up2(_mm_shuffle_ps(ab, ab, _MM_SHUFFLE(0, 0, 0, 0)));
    const __m128 from_b = up2(_mm_shuffle_ps(ab, ab, _MM_SHUFFLE(1, 1, 1, 1)));
    _mm_storeu_ps(four, _mm_movelh_ps(from_a, from_b));
  };
  // Each pass raises the next sample through the outer stage before the
  // inner stage takes the current one, so that the two stages' independent
  // work lies side by side in the instruction stream.
  if (n == 0) return;
  __m128 ab = up1(_mm_set1_ps(in[0]));
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const __m128 next = up1(_mm_set1_ps(in[i + 1]));
    inner(ab, out + 4 * i);
    ab = next;
  }
  inner(ab, out + 4 * (n - 1));
  up1.store(os.up1);
  up2.store(os.up2);
}

[[gnu::always_inline]] inline void downsample_run(Oversampler& os, const float* in, float* out,
                                                  std::size_t n) noexcept {
  LanePair<kWideA, kWideB> down2(os.down2);
  LanePair<kSteepA, kSteepB> down1(os.down1);
  const __m128 half = _mm_set1_ps(0.5f);
  // Brings one sample's four to the outer stage's inputs: lane 0 u1 (for
  // branch A), lane 1 u0 (for branch B).
  auto inner = [&down2, half](const float* q) noexcept {
    const __m128 t = _mm_loadu_ps(q);
    // In each pair the later sample goes through branch A (lane 0), the
    // earlier through branch B (lane 1).
    const __m128 first = down2(_mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 2, 0, 1)));
    const __m128 second = down2(_mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 0, 2, 3)));
    // Lanes 0 and 1: A + B of the second pair, of the first.
    const __m128 pairs = _mm_unpacklo_ps(second, first);
    return _mm_mul_ps(half, _mm_add_ps(pairs, _mm_movehl_ps(pairs, pairs)));
  };
  auto outer = [&down1, half](__m128 u, float* one) noexcept {
    const __m128 ab = down1(u);
    const __m128 sum = _mm_add_ss(ab, _mm_shuffle_ps(ab, ab, _MM_SHUFFLE(1, 1, 1, 1)));
    _mm_store_ss(one, _mm_mul_ss(half, sum));
  };
  // Each pass takes the next sample through the inner stage before the outer
  // stage brings down the current one (see upsample_run).
  if (n == 0) return;
  __m128 u = inner(in);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const __m128 next = inner(in + 4 * (i + 1));
    outer(u, out + i);
    u = next;
  }
  outer(u, out + n - 1);
  down2.store(os.down2);
  down1.store(os.down1);
}

}  // namespace

void upsample_sse2(Oversampler& os, const float* in, float* out, std::size_t n) noexcept VANTREL_NONBLOCKING {
  upsample_run(os, in, out, n);
}

void downsample_sse2(Oversampler& os, const float* in, float* out,
                     std::size_t n) noexcept VANTREL_NONBLOCKING {
  downsample_run(os, in, out, n);
}

[[gnu::target("avx")]] void upsample_avx(Oversampler& os, const float* in, float* out,
                                         std::size_t n) noexcept VANTREL_NONBLOCKING {
  upsample_run(os, in, out, n);
}

[[gnu::target("avx")]] void downsample_avx(Oversampler& os, const float* in, float* out,
                                           std::size_t n) noexcept VANTREL_NONBLOCKING {
  downsample_run(os, in, out, n);
}

[[gnu::target("avx512f,avx512vl")]] void upsample_avx512(Oversampler& os, const float* in, float* out,
                                                         std::size_t n) noexcept VANTREL_NONBLOCKING {
  upsample_run(os, in, out, n);
}

[[gnu::target("avx512f,avx512vl")]] void downsample_avx512(Oversampler& os, const float* in, float* out,
                                                           std::size_t n) noexcept VANTREL_NONBLOCKING {
  downsample_run(os, in, out, n);
}

#endif

}  // namespace vantrel::dsp::lanes
