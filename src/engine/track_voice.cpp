/*
 * Renders one track's block: clips are summed into the voice's own buffers, a mono voice runs
 * through its tone chain, and the result is added to the caller's outputs with ramped gains. A
 * voice counts as stereo when it has a right buffer, and then its chain slot is passed over.
 * Outgoing chains are handed back through the return values instead of being freed here, so the
 * caller owns them and decides where they are destroyed. Whatever the outputs held before stays in
 * the mix.
 */
#include "engine/track_voice.hpp"

#include <algorithm>
#include <cmath>

namespace vantrel::engine {
namespace {

using base::Frame;
using base::sat_add;
using base::sat_sub;

constexpr float sqrt2 = 1.4142135f;
constexpr float quarter_pi = 0.7853982f;

// Adds one channel of a clip into `buffer` for the timeline frames of `run`.
void add_clip_channel(const Clip& clip, const std::vector<float>& samples, const TimelineRun& run,
                      float* buffer) noexcept VANTREL_NONBLOCKING {
  // Saturating sums keep positions near the limits of Frame from wrapping.
  const Frame run_end = sat_add(run.position, static_cast<Frame>(run.length));
  const Frame clip_end = sat_add(clip.start, clip.length);
  // Frames before sample 0 or past the last sample add nothing, so the range
  // narrows to where the source has samples.
  const Frame first = std::max({run.position, clip.start, clip.offset});
  const Frame last = std::min({run_end, clip_end, sat_add(clip.offset, static_cast<Frame>(samples.size()))});
  if (first >= last) return;
  // The offset is the timeline frame of sample 0, so t - clip.offset indexes the source. A run of
  // 256 frames at 1000 and a clip starting at 1100 with offset 900 begin at source sample 200,
  // written 100 frames after run.offset.
  const float* source = samples.data();
  float* out = buffer + run.offset;
  // The fades touch only the ends; the middle is a plain sum.
  const Frame fade_in_end =
      std::min(last, std::max(first, sat_add(clip.start, std::max<Frame>(clip.fade_in, 0))));
  // If the fades overlap, the start is held at fade_in_end so that no frame is added twice; the
  // lambda applies both fades, whichever loop calls it.
  const Frame fade_out_start =
      std::max(fade_in_end, std::min(last, sat_sub(clip_end, std::max<Frame>(clip.fade_out, 0))));
  const auto fade = [&](Frame t) noexcept {
    float v = source[t - clip.offset];
    const Frame a = sat_sub(t, clip.start);
    const Frame b = sat_sub(clip_end, t);  // 1 at the region's last frame
    // A fade-in of 100 frames starts at 0 and reaches 0.5 at frame 50. Here a is at least 0 and b
    // at least 1, so a fade length of 0 or less fails both tests and isn't divided by.
    if (a < clip.fade_in) v = v * (static_cast<float>(a) / static_cast<float>(clip.fade_in));
    if (b <= clip.fade_out) v = v * (static_cast<float>(b) / static_cast<float>(clip.fade_out));
    out[t - run.position] += v;
  };
  for (Frame t = first; t < fade_in_end; ++t) fade(t);
  const float* middle = source + (fade_in_end - clip.offset);
  float* middle_out = out + (fade_in_end - run.position);
  const Frame count = fade_out_start - fade_in_end;
  for (Frame i = 0; i < count; ++i) middle_out[i] += middle[i];
  for (Frame t = fade_out_start; t < last; ++t) fade(t);
}

}  // namespace

Gains pan_law(float volume, float pan) noexcept VANTREL_NONBLOCKING {
  // Volume is held to 0 to 4, with NaN counting as 0. The factor sqrt2 makes the centre neutral:
  // cos(pi / 4) * sqrt2 = 1 on both sides, while a hard pan gives about 1.414 and 0.
  const float gain = std::fmin(std::fmax(volume, 0.0f), 4.0f) * sqrt2;
  const float angle = (std::fmin(std::fmax(pan, -1.0f), 1.0f) + 1.0f) * quarter_pi;
  return {std::cos(angle) * gain, std::sin(angle) * gain};
}

Gains target_gains(const Mix& mix) noexcept VANTREL_NONBLOCKING {
  return mix.audible ? pan_law(mix.volume, mix.pan) : Gains{};
}

ChainSlot new_chain_slot() { return ChainSlot{}; }

// The result is non-null when a swap arrives before the previous fading chain has left; that chain
// drops out at once and the crossfade starts over.
std::unique_ptr<tone::ToneChain> replace_chain(
    ChainSlot& slot, std::unique_ptr<tone::ToneChain> next) noexcept VANTREL_NONBLOCKING {
  // Each move lands on an empty pointer, so nothing is freed here.
  std::unique_ptr<tone::ToneChain> still_fading = std::move(slot.fading);
  slot.fading = std::move(slot.current);
  slot.current = std::move(next);
  slot.crossfade = chain_crossfade;
  return still_fading;
}

std::unique_ptr<tone::ToneChain> process_chain_slot(ChainSlot& slot,
                                                    std::span<float> block) noexcept VANTREL_NONBLOCKING {
  // Frames beyond max_block_frames are left as they came.
  const std::size_t n = std::min(block.size(), max_block_frames);
  if (n == 0) return nullptr;
  block = block.first(n);
  // The fading chain works on its own copy of the dry block.
  if (slot.crossfade != 0) std::copy(block.begin(), block.end(), slot.old.begin());
  // Without a current chain the block stays dry, so a swap to null fades into the plain signal.
  if (slot.current) tone::process_tone_chain(*slot.current, block);
  if (slot.crossfade == 0) return nullptr;
  if (slot.fading) tone::process_tone_chain(*slot.fading, std::span(slot.old.data(), n));
  for (std::size_t i = 0; i < n; ++i) {
    // The weight starts at 0, all old signal, and rises by 1 / chain_crossfade per sample; if the
    // count runs out within the block, the rest gets weight 1.
    const float weight = 1.0f - static_cast<float>(slot.crossfade) / static_cast<float>(chain_crossfade);
    block[i] = (block[i] - slot.old[i]) * weight + slot.old[i];
    if (slot.crossfade > 0) --slot.crossfade;
  }
  // The old chain leaves in the block where the count reaches 0; later calls return earlier.
  return slot.crossfade == 0 ? std::move(slot.fading) : nullptr;
}

void add_ramped(std::span<const float> left_source, std::span<const float> right_source, Gains from, Gains to,
                std::span<float> left, std::span<float> right) noexcept VANTREL_NONBLOCKING {
  // The left output sets the frame count, so the other spans must be at least as long.
  const std::size_t n = left.size();
  if (n == 0) return;
  const float step_left = (to.left - from.left) / static_cast<float>(n);
  const float step_right = (to.right - from.right) / static_cast<float>(n);
  if (step_left == 0.0f && step_right == 0.0f) {
    for (std::size_t i = 0; i < n; ++i) {
      left[i] += left_source[i] * to.left;
      right[i] += right_source[i] * to.right;
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Counting from 1 lands the last sample on the target, where the next block's ramp begins: 0
    // to 1 over four frames gives 0.25, 0.5, 0.75 and 1.
    const float k = static_cast<float>(i + 1);
    left[i] += left_source[i] * (from.left + k * step_left);
    right[i] += right_source[i] * (from.right + k * step_right);
  }
}

std::unique_ptr<TrackVoice> new_guitar_voice(std::uint32_t track, std::unique_ptr<tone::ToneChain> chain,
                                             std::unique_ptr<ClipList> clips, Mix mix) {
  auto voice = std::make_unique<TrackVoice>();
  // A null list becomes an empty one, so the voice starts with a list either way.
  voice->clips = clips ? std::move(clips) : std::make_unique<ClipList>();
  voice->slot.current = std::move(chain);
  voice->track = track;
  voice->mix = mix;
  // Starting at the target lets the first block play at its proper level instead of ramping up.
  voice->gains = target_gains(mix);
  return voice;
}

std::unique_ptr<TrackVoice> new_audio_voice(std::uint32_t track, std::unique_ptr<ClipList> clips, Mix mix) {
  auto voice = std::make_unique<TrackVoice>();
  voice->right_buffer = std::make_unique<Block>();
  voice->clips = clips ? std::move(clips) : std::make_unique<ClipList>();
  voice->track = track;
  voice->mix = mix;
  voice->gains = target_gains(mix);
  return voice;
}

std::unique_ptr<tone::ToneChain> render_voice(TrackVoice& voice, const VoiceBlock& block,
                                              std::span<float> left,
                                              std::span<float> right) noexcept VANTREL_NONBLOCKING {
  const std::size_t n = std::min({left.size(), right.size(), max_block_frames});
  const bool stereo = voice.right_buffer != nullptr;
  std::fill_n(voice.left_buffer.begin(), n, 0.0f);
  if (stereo) std::fill_n(voice.right_buffer->begin(), n, 0.0f);

  // The take being recorded onto the selected track replaces what it holds.
  const bool recording_here =
      !stereo && block.transport == TransportState::recording && block.selected_track == voice.track;
  if (!recording_here && voice.clips) {
    // Each run writes at its own offset in the block, and clips that overlap add up.
    for (const TimelineRun& run : block.runs) {
      for (const Clip& clip : *voice.clips) {
        if (clip.samples) add_clip_channel(clip, *clip.samples, run, voice.left_buffer.data());
        if (stereo) {
          // A clip without right samples plays its left ones on both sides.
          const SharedSamples& right_source = clip.right_samples ? clip.right_samples : clip.samples;
          if (right_source) add_clip_channel(clip, *right_source, run, voice.right_buffer->data());
        }
      }
    }
  }

  std::unique_ptr<tone::ToneChain> handed_back;
  if (!stereo) {
    const bool any_sound = std::any_of(voice.left_buffer.begin(), voice.left_buffer.begin() + n,
                                       [](float v) { return v != 0.0f; });
    // Silence is counted on the dry signal, before the chain, and saturates instead of wrapping to
    // 0, which would wake the chain again.
    voice.silent = any_sound ? 0 : (voice.silent > UINT64_MAX - n ? UINT64_MAX : voice.silent + n);
    // Zeros still pass through the chain until the limit, so its tail can ring out. A running
    // crossfade overrides the limit, since otherwise it would stall and the old chain would not be
    // handed back.
    if (voice.silent < chain_silence_limit || voice.slot.crossfade != 0) {
      handed_back = process_chain_slot(voice.slot, std::span(voice.left_buffer.data(), n));
    }
  }

  // An empty block leaves the gains alone, so the next real block still ramps from the last level
  // heard.
  if (n > 0) {
    const Gains target = target_gains(voice.mix);
    const std::span<const float> left_source(voice.left_buffer.data(), n);
    const std::span<const float> right_source =
        stereo ? std::span<const float>(voice.right_buffer->data(), n) : left_source;
    add_ramped(left_source, right_source, voice.gains, target, left.first(n), right.first(n));
    voice.gains = target;
  }
  return handed_back;
}

}  // namespace vantrel::engine
