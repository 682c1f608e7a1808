#pragma once
// The engine's player of one track: its clips (the regions to play, with
// their samples), its mix, and for a guitar track its effect chain, held in a
// ChainSlot that crossfades a replaced chain into its successor. Voices are
// built on the application side and owned by the engine; their block
// operation runs on the audio thread and never allocates or frees.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/frames.hpp"
#include "base/realtime.hpp"
#include "engine/transport_state.hpp"
#include "tone/tone_chain.hpp"

namespace vantrel::engine {

inline constexpr std::size_t max_block_frames = 1024;         // the longest block the engine renders
inline constexpr std::uint64_t chain_crossfade = 480;         // samples over which a replaced chain fades
inline constexpr std::uint64_t chain_silence_limit = 480000;  // 10 s of silence and a chain rests
inline constexpr std::size_t max_runs = 3;

using Block = std::array<float, max_block_frames>;
using SharedSamples = std::shared_ptr<const std::vector<float>>;

// One region placed on the timeline. Sample index = timeline frame - offset.
struct Clip {
  SharedSamples samples{};  // the left (or only) channel at 48000 Hz, shared without copying
  base::Frame start = 0;    // first timeline frame of the region
  base::Frame length = 0;
  base::Frame offset = 0;         // the timeline frame at which sample 0 would sound
  base::Frame fade_in = 0;        // linear fade at the region's start; 0 for none
  base::Frame fade_out = 0;       // linear fade at the region's end; 0 for none
  SharedSamples right_samples{};  // the right channel of a stereo source, or none
};

using ClipList = std::vector<Clip>;

// Samples [offset, offset + length) of a block show timeline frames from
// `position` on.
struct TimelineRun {
  base::Frame position = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Volume, pan and whether the track is heard travel together.
struct Mix {
  float volume = 1.0f;  // linear, used from 0 to 4
  float pan = 0.0f;     // -1 left, 0 centre, 1 right
  bool audible = true;  // mute and solo as the application decides
};

struct Gains {
  float left = 0.0f;
  float right = 0.0f;
};

// The constant-power pan law: at pan 0 both channels get the volume.
Gains pan_law(float volume, float pan) noexcept VANTREL_NONBLOCKING;

// The target gains of a mix: the pan law when audible, else silence.
Gains target_gains(const Mix& mix) noexcept VANTREL_NONBLOCKING;

// Holds an effect chain; a replaced chain keeps running on the same dry input
// and is faded out over 480 samples.
struct ChainSlot {
  Block old{};  // the fading chain's working copy of the dry block
  std::unique_ptr<tone::ToneChain> current;
  std::unique_ptr<tone::ToneChain> fading;
  std::uint64_t crossfade = 0;  // samples left in the crossfade
};

// An empty slot: no chains, no crossfade, zeroed buffers.
ChainSlot new_chain_slot();

// Makes `next` the heard chain and starts a crossfade from the current one.
// Answers the chain that was still fading from an earlier change, for the
// caller to hand back.
std::unique_ptr<tone::ToneChain> replace_chain(
    ChainSlot& slot, std::unique_ptr<tone::ToneChain> next) noexcept VANTREL_NONBLOCKING;

// Runs the slot on a block (at most 1024 samples) in place. Answers the faded
// chain once its crossfade has ended, for the caller to hand back.
std::unique_ptr<tone::ToneChain> process_chain_slot(ChainSlot& slot,
                                                    std::span<float> block) noexcept VANTREL_NONBLOCKING;

struct TrackVoice {
  std::unique_ptr<Block> right_buffer;  // stereo voices only
  std::unique_ptr<ClipList> clips;
  Block left_buffer{};       // the voice's block (left channel of a stereo voice)
  Gains gains;               // output gains at the end of the last block
  std::uint64_t silent = 0;  // consecutive silent samples that reached the chain
  ChainSlot slot;            // empty in a stereo voice
  std::uint32_t track = 0;
  Mix mix;
};

// A mono voice with a chain (a guitar track); it starts at its target gains.
std::unique_ptr<TrackVoice> new_guitar_voice(std::uint32_t track, std::unique_ptr<tone::ToneChain> chain,
                                             std::unique_ptr<ClipList> clips, Mix mix);

// A stereo voice without a chain (an imported or rendered backing).
std::unique_ptr<TrackVoice> new_audio_voice(std::uint32_t track, std::unique_ptr<ClipList> clips, Mix mix);

// What the engine tells every voice about the block being rendered.
struct VoiceBlock {
  std::span<const TimelineRun> runs;
  TransportState transport = TransportState::stopped;
  std::optional<std::uint32_t> selected_track;
};

// Adds the voice's part of the block into `left` and `right` (the same
// length, at most 1024). Answers a chain whose crossfade ended, for the
// caller to hand back.
std::unique_ptr<tone::ToneChain> render_voice(TrackVoice& voice, const VoiceBlock& block,
                                              std::span<float> left,
                                              std::span<float> right) noexcept VANTREL_NONBLOCKING;

// Adds `left_source` into `left` and `right_source` into `right`, times gains
// ramped linearly from `from` to `to` over the block: sample i of n uses
// from + (i + 1) × (to - from) / n. An empty block adds nothing.
void add_ramped(std::span<const float> left_source, std::span<const float> right_source, Gains from, Gains to,
                std::span<float> left, std::span<float> right) noexcept VANTREL_NONBLOCKING;

}  // namespace vantrel::engine
