#include "dsp/convolver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel::dsp {

namespace {

constexpr std::size_t kHeadLength = 2048;
constexpr std::size_t kTailBlock = 2048;

// Bins from one spectrum's planes to the next: whole 64-byte lines of floats,
// so that every plane starts on a line and a 512-bit load never straddles two.
std::size_t spectrum_stride(std::size_t block) noexcept {
  constexpr std::size_t kPerLine = 16;
  return (aligned_bins(block + 1) + kPerLine - 1) / kPerLine * kPerLine;
}

// Between the transforms' interleaved bins and the planes, through the
// floats of the bins (a complex number is laid out as its real and imaginary
// parts). Plain copies, so a wider version picked at load time changes no bit.
__attribute__((target_clones("avx512f", "avx2", "default"))) void to_planes(
    const Bin* bins, float* __restrict re, float* __restrict im,
    std::size_t count) noexcept VANTREL_NONBLOCKING {
  const float* __restrict parts = reinterpret_cast<const float*>(bins);
  for (std::size_t k = 0; k < count; ++k) {
    re[k] = parts[2 * k];
    im[k] = parts[2 * k + 1];
  }
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void from_planes(
    const float* __restrict re, const float* __restrict im, Bin* bins,
    std::size_t count) noexcept VANTREL_NONBLOCKING {
  float* __restrict parts = reinterpret_cast<float*>(bins);
  for (std::size_t k = 0; k < count; ++k) {
    parts[2 * k] = re[k];
    parts[2 * k + 1] = im[k];
  }
}

}  // namespace

Stage::Stage(std::span<const float> slice, float scale, std::size_t block, std::size_t delay)
    : block_(block),
      partition_count_(std::max<std::size_t>(1, (slice.size() + block - 1) / block)),
      stride_(spectrum_stride(block)),
      fft_(2 * block),
      partitions_(partition_count_ * stride_),
      spectra_(partition_count_ * stride_),
      window_(2 * block),
      time_(2 * block),
      bins_(stride_),
      sum_(stride_),
      queue_(delay + kConvolverBlock, 0.0f),
      queue_count_(delay),
      form_(widest_vector_form()) {
  const float norm = static_cast<float>(2 * block);
  for (std::size_t i = 0; i < partition_count_; ++i) {
    time_.zero();
    const std::size_t first = i * block;
    const std::size_t end = std::min(first + block, slice.size());
    for (std::size_t j = first; j < end; ++j) time_[j - first] = slice[j] * scale;
    fft_.forward(time_.data(), bins_.data());
    for (std::size_t k = 0; k <= block; ++k) bins_[k] /= norm;
    to_planes(bins_.data(), partitions_.re.data() + i * stride_, partitions_.im.data() + i * stride_,
              block + 1);
  }
  time_.zero();
}

SpectralSums Stage::planes_for_sums() noexcept {
  return {
      sum_.re.data(),        sum_.im.data(), spectra_.re.data(), spectra_.im.data(), partitions_.re.data(),
      partitions_.im.data(), stride_,        partition_count_};
}

void Stage::accumulate(std::size_t first, std::size_t end) noexcept VANTREL_NONBLOCKING {
  // Partition i meets the input spectrum i blocks older than the one the
  // coming block will add: before that block shifts the delay line, it sits
  // at newest + i - 1.
  if (first >= end) return;
  add_partitions(planes_for_sums(), first, end, (newest_ + first - 1) % partition_count_, form_);
}

void Stage::process(const float* in, float* out) noexcept VANTREL_NONBLOCKING {
  const std::size_t calls = block_ / kConvolverBlock;
  const std::size_t call = fill_ / kConvolverBlock;
  std::copy_n(in, kConvolverBlock, window_.data() + block_ + fill_);
  fill_ += kConvolverBlock;

  // Partitions 1 … P-1 only meet spectra that are already known, so their
  // share of the next block's sum is spread over the calls before it; the
  // call that completes a block then does two transforms and one partition.
  if (call == 0) {
    sum_.re.zero();
    sum_.im.zero();
  }
  const std::size_t others = partition_count_ - 1;
  accumulate(1 + call * others / calls, 1 + (call + 1) * others / calls);
  if (fill_ == block_) finish_block();

  // The queue's oldest 128 samples out, in at most two runs round the ring.
  const std::size_t capacity = queue_.size();
  for (std::size_t done = 0; done < kConvolverBlock;) {
    const std::size_t n = std::min(kConvolverBlock - done, capacity - queue_head_);
    float* __restrict queued = queue_.data() + queue_head_;
    float* __restrict to = out + done;
    for (std::size_t i = 0; i < n; ++i) {
      to[i] += queued[i];
      queued[i] = 0.0f;
    }
    queue_head_ = queue_head_ + n == capacity ? 0 : queue_head_ + n;
    done += n;
  }
  queue_count_ -= kConvolverBlock;
}

void Stage::finish_block() noexcept VANTREL_NONBLOCKING {
  fill_ = 0;
  newest_ = (newest_ + partition_count_ - 1) % partition_count_;
  const std::size_t newest = newest_ * stride_;
  std::copy_n(window_.data(), 2 * block_, time_.data());
  fft_.forward(time_.data(), bins_.data());
  to_planes(bins_.data(), spectra_.re.data() + newest, spectra_.im.data() + newest, block_ + 1);
  std::copy_n(window_.data() + block_, block_, window_.data());

  add_partitions(planes_for_sums(), 0, 1, newest_, form_);
  from_planes(sum_.re.data(), sum_.im.data(), bins_.data(), block_ + 1);
  bins_[0].imag(0.0f);
  bins_[block_].imag(0.0f);
  fft_.inverse(bins_.data(), time_.data());

  const std::size_t capacity = queue_.size();
  std::size_t at = (queue_head_ + queue_count_) % capacity;
  for (std::size_t done = 0; done < block_;) {
    const std::size_t n = std::min(block_ - done, capacity - at);
    std::copy_n(time_.data() + block_ + done, n, queue_.data() + at);
    at = at + n == capacity ? 0 : at + n;
    done += n;
  }
  queue_count_ += block_;
}

float normalization_scale(std::span<const std::vector<float>> impulse, double rate) {
  // In 32-bit floats throughout, as the node computes it, so the level is the
  // node's to the last bit.
  float energy = 0.0f;
  for (const auto& channel : impulse)
    for (const float x : channel) energy += x * x;
  const float samples =
      impulse.empty() ? 0.0f : static_cast<float>(impulse.size()) * static_cast<float>(impulse[0].size());
  const float power = energy / samples;  // NaN without channels or samples
  const float rms = std::sqrt(power);
  constexpr float kMinRms = 0.000125f;
  float scale = (std::isfinite(rms) && rms >= kMinRms) ? 1.0f / rms : 1.0f / kMinRms;
  scale *= std::pow(10.0f, -2.9f);
  scale *= 44100.0f / static_cast<float>(rate);
  if (impulse.size() == 4) scale *= 0.5f;
  return scale;
}

Convolver::Channel Convolver::make_channel(std::span<const float> taps, float scale) {
  const std::size_t head_length = std::min(taps.size(), kHeadLength);
  Channel channel{Stage(taps.first(head_length), scale, kConvolverBlock, 0), std::nullopt};
  if (taps.size() > kHeadLength)
    channel.tail.emplace(taps.subspan(kHeadLength), scale, kTailBlock, kTailBlock);
  return channel;
}

Convolver::Convolver(std::span<const std::vector<float>> impulse, bool normalize, double rate,
                     ConvolverInputs inputs) {
  static const std::vector<std::vector<float>> silent(1);
  if (impulse.empty()) impulse = silent;
  scale_ = normalize ? normalization_scale(impulse, rate) : 1.0f;
  const std::size_t used = std::min<std::size_t>(impulse.size(), 2);
  channels_.reserve(used);
  for (std::size_t c = 0; c < used; ++c) channels_.push_back(make_channel(impulse[c], scale_));
  if (used == 1 && inputs == ConvolverInputs::mono_or_stereo) spare_ = channels_[0];
}

void Stage::use_vector_form(VectorForm form) noexcept { form_ = std::min(form, widest_vector_form()); }

void Convolver::use_vector_form(VectorForm form) noexcept {
  for (Channel* channel :
       {channels_.data(), channels_.size() > 1 ? &channels_[1] : nullptr, spare_ ? &*spare_ : nullptr}) {
    if (channel == nullptr) continue;
    channel->head.use_vector_form(form);
    if (channel->tail) channel->tail->use_vector_form(form);
  }
}

void Convolver::Channel::process(const float* in, float* out) noexcept VANTREL_NONBLOCKING {
  head.process(in, out);
  if (tail) tail->process(in, out);
}

void Convolver::process(const ConvolverBlock& in, ConvolverBlock& out) noexcept VANTREL_NONBLOCKING {
  //  input   impulse  output  channel 0   channel 1
  //  mono    1        mono    in0 * h0    -
  //  mono    2        stereo  in0 * h0    in0 * h1
  //  stereo  1        stereo  in0 * h0    in1 * h0 (the spare's own state)
  //  stereo  2        stereo  in0 * h0    in1 * h1
  // A convolver built for mono input only answers a stereo input in mono.
  Channel* second = channels_.size() == 2 ? &channels_[1] : (spare_ ? &*spare_ : nullptr);
  const bool stereo_in = in.count == 2 && (channels_.size() == 2 || spare_);
  out.count = (stereo_in || channels_.size() == 2) ? 2 : 1;
  out.channels[0].fill(0.0f);
  out.channels[1].fill(0.0f);
  channels_[0].process(in.channels[0].data(), out.channels[0].data());
  if (out.count == 2) {
    const float* input = stereo_in ? in.channels[1].data() : in.channels[0].data();
    second->process(input, out.channels[1].data());
  }
}

CabinetConvolver::CabinetConvolver(std::span<const float> taps, double rate) : form_(widest_vector_form()) {
  std::copy_n(taps.begin(), std::min(taps.size(), kConvolverBlock), taps_.begin());
  if (taps.size() > kConvolverBlock) {
    const std::vector<std::vector<float>> rest{
        std::vector<float>(taps.begin() + kConvolverBlock, taps.end())};
    tail_.emplace(rest, false, rate, ConvolverInputs::mono);
  }
}

void CabinetConvolver::use_plain_form(bool plain) noexcept {
  plain_ = plain;
  if (tail_) tail_->use_vector_form(plain_ ? VectorForm::portable : form_);
}

void CabinetConvolver::use_vector_form(VectorForm form) noexcept {
  form_ = std::min(form, widest_vector_form());
  if (tail_) tail_->use_vector_form(plain_ ? VectorForm::portable : form_);
}

void CabinetConvolver::tail_steps(const float* x, float* __restrict y,
                                  std::size_t count) noexcept VANTREL_NONBLOCKING {
  if (!tail_) return;
  // A block's output sounds from the sample after its last input on, 128
  // behind its input; all of it is read before the block that replaces it is
  // complete.
  while (count > 0) {
    const std::size_t n = std::min(count, kConvolverBlock - block_fill_);
    const float* __restrict delayed = block_out_.channels[0].data() + block_fill_;
    for (std::size_t i = 0; i < n; ++i) y[i] += delayed[i];
    std::copy_n(x, n, block_in_.channels[0].data() + block_fill_);
    block_fill_ += n;
    if (block_fill_ == kConvolverBlock) {
      block_fill_ = 0;
      tail_->process(block_in_, block_out_);
    }
    x += n;
    y += n;
    count -= n;
  }
}

float CabinetConvolver::next(float x) noexcept VANTREL_NONBLOCKING {
  history_[position_] = x;
  history_[position_ + kRing] = x;
  float y = direct_sum(history_.data() + position_, taps_.data());
  position_ = position_ == 0 ? kRing - 1 : position_ - 1;
  tail_steps(&x, &y, 1);
  return y;
}

template <std::size_t Group>
std::size_t CabinetConvolver::in_groups(std::span<float> samples, std::size_t at,
                                        GroupSums sums) noexcept VANTREL_NONBLOCKING {
  static_assert(Group <= kWidestGroup);
  for (; at + Group <= samples.size(); at += Group) {
    // The windows end Group - 1 inputs apart; the ring's spare slots keep the
    // oldest window's inputs from being overwritten by the newest.
    const std::size_t first = position_;
    for (std::size_t s = 0; s < Group; ++s) {
      history_[position_] = samples[at + s];
      history_[position_ + kRing] = samples[at + s];
      position_ = position_ == 0 ? kRing - 1 : position_ - 1;
    }
    // The oldest window starts at `first`; the newer ones start below it, so
    // where that would fall below the ring's start they are read from its
    // second copy.
    const float* oldest = history_.data() + (first >= Group - 1 ? first : first + kRing);
    std::array<float, Group> y;
    sums(oldest, taps_.data(), y.data());
    tail_steps(samples.data() + at, y.data(), Group);
    std::copy_n(y.begin(), Group, samples.begin() + at);
  }
  return at;
}

void CabinetConvolver::process(std::span<float> samples) noexcept VANTREL_NONBLOCKING {
  std::size_t at = 0;
  if (!plain_) {
    if (form_ >= VectorForm::avx512) at = in_groups<16>(samples, at, sixteen_direct_sums);
    if (form_ >= VectorForm::avx2) at = in_groups<8>(samples, at, eight_direct_sums);
    at = in_groups<4>(samples, at, four_direct_sums);
  }
  for (; at < samples.size(); ++at) samples[at] = next(samples[at]);
}

CabinetConvolver new_cabinet_convolver(std::span<const float> taps, double rate) {
  return CabinetConvolver(taps, rate);
}

void process_cabinet(CabinetConvolver& convolver, std::span<float> samples) noexcept VANTREL_NONBLOCKING {
  convolver.process(samples);
}

}  // namespace vantrel::dsp
