#pragma once
// Zero-latency uniformly partitioned FFT convolution in blocks of exactly 128
// frames. Each impulse channel has a head stage (its first 2048 samples in
// partitions of 128, heard at once) and, for longer impulses, a tail stage
// (the rest in partitions of 2048, delayed by 2048 so it lines up with the
// taps it holds). Everything is allocated at construction; processing never
// allocates, frees or locks.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "base/realtime.hpp"
#include "dsp/bin_sums.hpp"
#include "dsp/direct_sums.hpp"
#include "dsp/real_fft.hpp"
#include "dsp/vector_form.hpp"

namespace vantrel::dsp {

inline constexpr std::size_t kConvolverBlock = 128;

// One uniformly partitioned convolution of one slice of an impulse.
class Stage {
 public:
  // `block` is a multiple of 128; `delay` >= `block` - 128 frames of zeros
  // come out before the convolution itself. Allocates.
  Stage(std::span<const float> slice, float scale, std::size_t block, std::size_t delay);

  // Adds the stage's next 128 output samples into `out`.
  void process(const float* in, float* out) noexcept VANTREL_NONBLOCKING;
  // Limits the spectral sums to `form` (and to what the processor runs).
  void use_vector_form(VectorForm form) noexcept;

 private:
  SpectralSums planes_for_sums() noexcept;
  void accumulate(std::size_t first, std::size_t end) noexcept VANTREL_NONBLOCKING;
  void finish_block() noexcept VANTREL_NONBLOCKING;

  std::size_t block_;
  std::size_t partition_count_;
  std::size_t stride_;  // bins from one spectrum to the next, kept aligned
  RealFft fft_;
  // Spectra are kept as separate planes of real and imaginary parts, so that
  // multiplying them bin by bin is plain vector arithmetic.
  struct Planes {
    explicit Planes(std::size_t count) : re(count), im(count) {}
    AlignedBuffer<float> re;
    AlignedBuffer<float> im;
  };
  Planes partitions_;
  Planes spectra_;  // the input's frequency-domain delay line
  std::size_t newest_ = 0;
  AlignedBuffer<float> window_;  // previous block, then the block being filled
  std::size_t fill_ = 0;
  AlignedBuffer<float> time_;
  AlignedBuffer<Bin> bins_;  // the transforms' interleaved spectrum
  Planes sum_;
  // A fixed ring of `delay` + 128 floats holding output not yet handed out.
  std::vector<float> queue_;
  std::size_t queue_head_ = 0;
  std::size_t queue_count_;
  VectorForm form_;
};

// Two channels of 128 frames; with a count of 1 only the first is meaningful.
struct ConvolverBlock {
  std::array<std::array<float, kConvolverBlock>, 2> channels{};
  std::size_t count = 1;
};

// Which input layouts a convolver is built for. A convolver that only ever
// sees mono input needs no second copy of a one-channel impulse's state.
enum class ConvolverInputs { mono, mono_or_stereo };

class Convolver {
 public:
  // At least one impulse channel; only the first two are used. With
  // `normalize`, the impulse gets the level rules of a Web Audio convolver
  // node (power floor, -58 dB calibration at 44100 Hz, half for four
  // channels). Allocates.
  Convolver(std::span<const std::vector<float>> impulse, bool normalize, double rate,
            ConvolverInputs inputs = ConvolverInputs::mono_or_stereo);

  // The scale that the impulse's taps were multiplied by.
  float scale() const noexcept { return scale_; }
  std::size_t impulse_channels() const noexcept { return channels_.size(); }
  // Limits the spectral sums to `form` (and to what the processor runs); by
  // default they use the widest form the processor has.
  void use_vector_form(VectorForm form) noexcept;

  // One block of 128 frames through the impulse (see the table of input and
  // impulse channels in the source).
  void process(const ConvolverBlock& in, ConvolverBlock& out) noexcept VANTREL_NONBLOCKING;

 private:
  struct Channel {
    Stage head;
    std::optional<Stage> tail;
    void process(const float* in, float* out) noexcept VANTREL_NONBLOCKING;
  };
  static Channel make_channel(std::span<const float> taps, float scale);

  float scale_ = 1.0f;
  std::vector<Channel> channels_;
  std::optional<Channel> spare_;  // serves the second input of a one-channel impulse
};

// The level a Web Audio convolver node gives an impulse.
float normalization_scale(std::span<const std::vector<float>> impulse, double rate);

// What a chain runs sample by sample: the first 128 taps as a direct FIR
// filter, the rest through a mono Convolver whose block output is delayed by
// exactly 128 samples, so the sum is the full convolution with no latency.
class CabinetConvolver {
 public:
  CabinetConvolver(std::span<const float> taps, double rate);

  // The convolution output for the next input sample.
  float next(float x) noexcept VANTREL_NONBLOCKING;
  // Replaces every sample of the buffer by the convolution output: several
  // samples' direct sums at a time (sixteen, eight or four, as wide as the
  // direct-sum form allows), each summed exactly as `next` sums it (so the
  // same bits), their adds independent of one another.
  void process(std::span<float> samples) noexcept VANTREL_NONBLOCKING;
  // With `plain`, `process` calls `next` sample by sample and the tail sums
  // its spectra in the portable form: the reference the faster form is
  // checked and measured against.
  void use_plain_form(bool plain) noexcept;
  // Limits the direct and the spectral sums to `form` (and to what the
  // processor runs); by default they use the widest form the processor has.
  void use_vector_form(VectorForm form) noexcept;
  VectorForm vector_form() const noexcept { return form_; }

  bool has_tail() const noexcept { return tail_.has_value(); }

 private:
  static_assert(kDirectTaps == kConvolverBlock);
  static constexpr std::size_t kWidestGroup = 16;
  static constexpr std::size_t kRing = kConvolverBlock + kWidestGroup;
  using GroupSums = void (*)(const float*, const float*, float*) noexcept;
  template <std::size_t Group>
  std::size_t in_groups(std::span<float> samples, std::size_t at,
                        GroupSums sums) noexcept VANTREL_NONBLOCKING;
  // Feeds `count` inputs to the tail and adds its delayed output to `y`.
  void tail_steps(const float* x, float* y, std::size_t count) noexcept VANTREL_NONBLOCKING;

  std::array<float, kConvolverBlock> taps_{};
  // Each input twice, `kRing` apart, so the last 128 inputs always lie
  // contiguous, also while the next few are already written.
  std::array<float, 2 * kRing> history_{};
  std::size_t position_ = 0;
  bool plain_ = false;
  VectorForm form_;
  std::optional<Convolver> tail_;
  ConvolverBlock block_in_{};
  // The last full block's tail output, heard during the block after it.
  ConvolverBlock block_out_{};
  std::size_t block_fill_ = 0;
};

CabinetConvolver new_cabinet_convolver(std::span<const float> taps, double rate);
void process_cabinet(CabinetConvolver& convolver, std::span<float> samples) noexcept VANTREL_NONBLOCKING;

}  // namespace vantrel::dsp
