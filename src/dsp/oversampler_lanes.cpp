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
// value where it ended. Inlined into each entry point, so that it keeps the
// state in registers.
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

using WidePair = LanePair<kWideA, kWideB>;

// The outer stage's branch A output (`a`, in every lane) raised first, then
// its branch B output (`b`), through the inner stage, into four samples.
[[gnu::always_inline]] inline void raise_inner(WidePair& up2, __m128 a, __m128 b, float* four) noexcept {
  const __m128 from_a = up2(a);
  const __m128 from_b = up2(b);
  _mm_storeu_ps(four, _mm_movelh_ps(from_a, from_b));
}

// One sample's four through the inner stage to the outer stage's inputs:
// lane 0 u1 (for branch A), lane 1 u0 (for branch B).
[[gnu::always_inline]] inline __m128 lower_inner(WidePair& down2, const float* q) noexcept {
  const __m128 t = _mm_loadu_ps(q);
  // In each pair the later sample goes through branch A (lane 0), the
  // earlier through branch B (lane 1).
  const __m128 first = down2(_mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 2, 0, 1)));
  const __m128 second = down2(_mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 0, 2, 3)));
  // Lanes 0 and 1: A + B of the second pair, of the first.
  const __m128 pairs = _mm_unpacklo_ps(second, first);
  return _mm_mul_ps(_mm_set1_ps(0.5f), _mm_add_ps(pairs, _mm_movehl_ps(pairs, pairs)));
}

// The steep stage's two branches as two wavefronts, one in each 128-bit
// register: section j of a branch in lane j. As Wavefront below (which
// explains the steps), with half the width.
struct WavePair {
  static_assert(kSteepA == 4 && kSteepB == 4);
  static constexpr std::size_t kDelay = 3;
  // What enters the first sections, in lane 0: branch A's, branch B's.
  struct Entry {
    __m128 a, b;
  };
  __m128 ca, cb, xa, xb, ya, yb;
  __m128 oa = _mm_setzero_ps(), ob = _mm_setzero_ps();

  [[gnu::always_inline]] explicit WavePair(const HalfBand& stage) noexcept
      : ca(_mm_loadu_ps(stage.a.coefs.data())),
        cb(_mm_loadu_ps(stage.b.coefs.data())),
        xa(_mm_loadu_ps(stage.a.xs.data())),
        xb(_mm_loadu_ps(stage.b.xs.data())),
        ya(_mm_loadu_ps(stage.a.ys.data())),
        yb(_mm_loadu_ps(stage.b.ys.data())) {}

  // Lane 0 from `in`, lane j from lane j - 1 of `o`.
  [[gnu::always_inline]] static __m128 shifted_in(__m128 o, __m128 in) noexcept {
    return _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(o), 4)), in);
  }

  [[gnu::always_inline]] void step(Entry in) noexcept {
    const __m128 va = shifted_in(oa, in.a), vb = shifted_in(ob, in.b);
    oa = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(va, ya), ca), xa);
    ob = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(vb, yb), cb), xb);
    xa = va;
    xb = vb;
    ya = oa;
    yb = ob;
  }

  [[gnu::always_inline]] static __m128 keep(__m128 moves, __m128 next, __m128 old) noexcept {
    return _mm_or_ps(_mm_and_ps(moves, next), _mm_andnot_ps(moves, old));
  }

  [[gnu::always_inline]] void edge_step(Entry in, std::size_t k, std::size_t n) noexcept {
    alignas(16) int live[4];
    for (std::size_t j = 0; j < 4; ++j) live[j] = j <= k && k - j < n ? -1 : 0;
    const __m128 moves = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(live)));
    const __m128 va = shifted_in(oa, in.a), vb = shifted_in(ob, in.b);
    oa = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(va, ya), ca), xa);
    ob = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(vb, yb), cb), xb);
    xa = keep(moves, va, xa);
    xb = keep(moves, vb, xb);
    ya = keep(moves, oa, ya);
    yb = keep(moves, ob, yb);
  }

  // As Wavefront::run; `ends.leave(k)` reads sample k's outputs from lane 3
  // of `oa` and `ob`.
  template <typename Ends>
  [[gnu::always_inline]] void run(std::size_t n, Ends ends) noexcept {
    const Entry none{_mm_setzero_ps(), _mm_setzero_ps()};
    std::size_t k = 0;
    for (; k < kDelay; ++k) edge_step(k < n ? ends.enter(k) : none, k, n);
    for (; k < n; ++k) {
      step(ends.enter(k));
      ends.leave(*this, k - kDelay);
    }
    for (; k < n + kDelay; ++k) {
      edge_step(none, k, n);
      ends.leave(*this, k - kDelay);
    }
  }

  [[gnu::always_inline]] void store(HalfBand& stage) const noexcept {
    _mm_storeu_ps(stage.a.xs.data(), xa);
    _mm_storeu_ps(stage.b.xs.data(), xb);
    _mm_storeu_ps(stage.a.ys.data(), ya);
    _mm_storeu_ps(stage.b.ys.data(), yb);
  }
};

// Lane 3 of `v` in every lane.
[[gnu::always_inline]] inline __m128 last_lane(__m128 v) noexcept { return _mm_shuffle_ps(v, v, 0xff); }

// The ends of the two wavefronts, as RaiseEnds and LowerEnds below.
struct RaisePairEnds {
  const float* in;
  float* out;
  WidePair& up2;

  [[gnu::always_inline]] WavePair::Entry enter(std::size_t k) const noexcept {
    const __m128 s = _mm_load_ss(in + k);
    return {s, s};
  }
  [[gnu::always_inline]] void leave(const WavePair& up1, std::size_t k) noexcept {
    raise_inner(up2, last_lane(up1.oa), last_lane(up1.ob), out + 4 * k);
  }
};

struct LowerPairEnds {
  const float* in;
  float* out;
  WidePair& down2;

  [[gnu::always_inline]] WavePair::Entry enter(std::size_t k) noexcept {
    const __m128 u = lower_inner(down2, in + 4 * k);
    return {u, _mm_shuffle_ps(u, u, _MM_SHUFFLE(1, 1, 1, 1))};
  }
  [[gnu::always_inline]] void leave(const WavePair& down1, std::size_t k) const noexcept {
    _mm_store_ss(out + k, last_lane(_mm_mul_ps(_mm_set1_ps(0.5f), _mm_add_ps(down1.oa, down1.ob))));
  }
};

// The outer stage as two wavefronts, the inner one as a lane pair.
[[gnu::always_inline]] inline void upsample_run(Oversampler& os, const float* in, float* out,
                                                std::size_t n) noexcept {
  WavePair up1(os.up1);
  WidePair up2(os.up2);
  up1.run(n, RaisePairEnds{in, out, up2});
  up1.store(os.up1);
  up2.store(os.up2);
}

[[gnu::always_inline]] inline void downsample_run(Oversampler& os, const float* in, float* out,
                                                  std::size_t n) noexcept {
  WidePair down2(os.down2);
  WavePair down1(os.down1);
  down1.run(n, LowerPairEnds{in, out, down2});
  down2.store(os.down2);
  down1.store(os.down1);
}

// The steep stage's eight sections as a wavefront in one 256-bit register:
// section j of branch A in lane j, of branch B in lane 4 + j. At each step
// every section takes what the one before it gave at the step before, so
// section j works on the sample j steps back and a sample leaves both
// branches (lanes 3 and 7) three steps after it entered. Between calls the
// state is kept as the plain form keeps it: the first three steps of a run
// and the last three (which take no new sample) move only the sections whose
// sample exists, the others keeping their state.
struct Wavefront {
  static_assert(kSteepA == 4 && kSteepB == 4);
  static constexpr std::size_t kDelay = 3;
  __m256 c, x, y;
  __m256 o = _mm256_setzero_ps();

  [[gnu::always_inline, gnu::target("avx2")]] explicit Wavefront(const HalfBand& stage) noexcept
      : c(both(stage.a.coefs.data(), stage.b.coefs.data())),
        x(both(stage.a.xs.data(), stage.b.xs.data())),
        y(both(stage.a.ys.data(), stage.b.ys.data())) {}

  [[gnu::always_inline, gnu::target("avx2")]] static __m256 both(const float* a, const float* b) noexcept {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a)), _mm_loadu_ps(b), 1);
  }

  // One step; lane 3 of each half of `in` enters that half's first section.
  [[gnu::always_inline, gnu::target("avx2")]] __m256 step(__m256 in) noexcept {
    const __m256 v = shifted_in(in);
    o = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(v, y), c), x);
    x = v;
    y = o;
    return o;
  }

  // A step at the edge of a run of `n`, step `k` of it: a section's lane moves
  // on only where its sample lies in the run. The lanes that stay compute a
  // value nobody reads: a section's next one reads it only one step later,
  // when it stays too.
  [[gnu::always_inline, gnu::target("avx2")]] __m256 edge_step(__m256 in, std::size_t k,
                                                               std::size_t n) noexcept {
    alignas(32) int live[8];
    for (std::size_t j = 0; j < 4; ++j) live[j] = live[4 + j] = j <= k && k - j < n ? -1 : 0;
    const __m256 moves = _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(live)));
    const __m256 v = shifted_in(in);
    o = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(v, y), c), x);
    x = _mm256_blendv_ps(x, v, moves);
    y = _mm256_blendv_ps(y, o, moves);
    return o;
  }

  // A run of `n` samples: `ends.enter(k)` gives sample k's input (lane 3 of
  // each half), `ends.leave(o, k)` takes its outputs (lanes 3 and 7 of `o`).
  template <typename Ends>
  [[gnu::always_inline, gnu::target("avx2")]] void run(std::size_t n, Ends ends) noexcept {
    std::size_t k = 0;
    for (; k < kDelay; ++k) edge_step(k < n ? ends.enter(k) : _mm256_setzero_ps(), k, n);
    for (; k < n; ++k) ends.leave(step(ends.enter(k)), k - kDelay);
    for (; k < n + kDelay; ++k) ends.leave(edge_step(_mm256_setzero_ps(), k, n), k - kDelay);
  }

  // Each section's input: lane 0 of each half from lane 3 of `in`, lane j
  // from lane j - 1 of the last step's output.
  [[gnu::always_inline, gnu::target("avx2")]] __m256 shifted_in(__m256 in) const noexcept {
    return _mm256_castsi256_ps(_mm256_alignr_epi8(_mm256_castps_si256(o), _mm256_castps_si256(in), 12));
  }

  [[gnu::always_inline, gnu::target("avx2")]] void store(HalfBand& stage) const noexcept {
    _mm_storeu_ps(stage.a.xs.data(), _mm256_castps256_ps128(x));
    _mm_storeu_ps(stage.b.xs.data(), _mm256_extractf128_ps(x, 1));
    _mm_storeu_ps(stage.a.ys.data(), _mm256_castps256_ps128(y));
    _mm_storeu_ps(stage.b.ys.data(), _mm256_extractf128_ps(y, 1));
  }
};

// The upsampler's wavefront takes the run's samples and hands each one's two
// outputs (lanes 3 and 7) to the inner stage.
struct RaiseEnds {
  const float* in;
  float* out;
  WidePair& up2;

  [[gnu::always_inline, gnu::target("avx2")]] __m256 enter(std::size_t k) const noexcept {
    return _mm256_set1_ps(in[k]);
  }
  [[gnu::always_inline, gnu::target("avx2")]] void leave(__m256 ab, std::size_t k) noexcept {
    raise_inner(up2, _mm256_castps256_ps128(_mm256_permutevar8x32_ps(ab, _mm256_set1_epi32(3))),
                _mm256_castps256_ps128(_mm256_permutevar8x32_ps(ab, _mm256_set1_epi32(7))), out + 4 * k);
  }
};

// The downsampler's wavefront takes each sample's four through the inner
// stage (u1 spread over the low half, for branch A; u0 over the high one) and
// gives half the sum of its two outputs.
struct LowerEnds {
  const float* in;
  float* out;
  WidePair& down2;

  [[gnu::always_inline, gnu::target("avx2")]] __m256 enter(std::size_t k) noexcept {
    const __m128 u = lower_inner(down2, in + 4 * k);
    return _mm256_permutevar8x32_ps(_mm256_castps128_ps256(u), _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
  }
  [[gnu::always_inline, gnu::target("avx2")]] void leave(__m256 ab, std::size_t k) const noexcept {
    const __m128 sum = _mm_add_ps(_mm256_castps256_ps128(ab), _mm256_extractf128_ps(ab, 1));
    const __m128 r = _mm_mul_ps(_mm_set1_ps(0.5f), sum);
    _mm_store_ss(out + k, _mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 3, 3, 3)));
  }
};

// The outer stage as a wavefront, the inner one as a lane pair.
[[gnu::always_inline, gnu::target("avx2")]] inline void upsample_wave_run(Oversampler& os, const float* in,
                                                                          float* out,
                                                                          std::size_t n) noexcept {
  Wavefront up1(os.up1);
  WidePair up2(os.up2);
  up1.run(n, RaiseEnds{in, out, up2});
  up1.store(os.up1);
  up2.store(os.up2);
}

[[gnu::always_inline, gnu::target("avx2")]] inline void downsample_wave_run(Oversampler& os, const float* in,
                                                                            float* out,
                                                                            std::size_t n) noexcept {
  WidePair down2(os.down2);
  Wavefront down1(os.down1);
  down1.run(n, LowerEnds{in, out, down2});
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

[[gnu::target("avx2")]] void upsample_avx2(Oversampler& os, const float* in, float* out,
                                           std::size_t n) noexcept VANTREL_NONBLOCKING {
  upsample_wave_run(os, in, out, n);
}

[[gnu::target("avx2")]] void downsample_avx2(Oversampler& os, const float* in, float* out,
                                             std::size_t n) noexcept VANTREL_NONBLOCKING {
  downsample_wave_run(os, in, out, n);
}

#endif

}  // namespace vantrel::dsp::lanes
