#pragma once
// The running amp-and-effects chain of one guitar track or of the monitored
// input: its blocks one after the other over a mono buffer, then the output
// level. Built on the audio control thread (all allocation happens there),
// processed and changed live on the audio thread, dropped back where it was
// built. A chain never grows or shrinks; a change of shape is a new chain.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/realtime.hpp"
#include "tone/block_state.hpp"
#include "tone/preset_resolution.hpp"

namespace vantrel::tone {

// The longest buffer one call processes in one piece; longer ones are split.
inline constexpr std::size_t chain_scratch_frames = 1024;

// Samples over which a block switched on or off fades in or out.
inline constexpr int block_fade_samples = 240;

// What a live change changes.
enum class ChangeTag : std::uint8_t {
  value = 0,  // a parameter's value: block, param, value (in the parameter's unit)
  on = 1,     // a block's on flag: block, on
  level = 2,  // the output level: value (dB)
};

// One live change of a running chain: a plain fixed-size record with no owned
// memory, carried by value through the engine's command ring.
struct ChainChange {
  ChangeTag tag = ChangeTag::level;
  std::size_t block = 0;  // position in the chain's blocks
  std::size_t param = 0;  // position in the kind's parameter list
  float value = 0.0f;
  bool on = false;

  static constexpr ChainChange value_change(std::size_t block, std::size_t param, float value) {
    return {ChangeTag::value, block, param, value, false};
  }
  static constexpr ChainChange on_change(std::size_t block, bool on) {
    return {ChangeTag::on, block, 0, 0.0f, on};
  }
  static constexpr ChainChange level_change(float level_db) {
    return {ChangeTag::level, 0, 0, level_db, false};
  }

  friend bool operator==(const ChainChange&, const ChainChange&) = default;
};

struct ToneChain {
  std::vector<ToneBlock> blocks;  // in the order of the ChainSpec's blocks
  std::vector<float> scratch;     // the dry input of a fading block; never resized
  float level_target = 1.0f;      // the output gain the chain moves to (a factor)
  float level_gain = 1.0f;        // the output gain of the current sample
};

// One built block before it joins a chain.
struct BuiltBlock {
  BlockState state;
  BlockKind kind;
  bool on;
};

// A chain ready to run: every block of the ChainSpec built at `rate`, the
// output at its level from the first sample.
ToneChain build_tone_chain(const ChainSpec& spec, double rate);

// Builds each block of the list in order.
std::vector<BuiltBlock> build_blocks(std::span<const BlockValues> blocks, double rate);

// A chain of built blocks with an output level of `level_db`.
ToneChain new_tone_chain(std::vector<BuiltBlock> blocks, float level_db);

// Processes the samples in place through every block and the output level.
// An input sample that is not a finite number is taken as silence.
void process_tone_chain(ToneChain& chain, std::span<float> samples) noexcept VANTREL_NONBLOCKING;

// Applies one live change; a block position past the end is ignored.
void apply_chain_change(ToneChain& chain, const ChainChange& change) noexcept VANTREL_NONBLOCKING;

// Whether `next` can be reached from `old` by live changes alone: the same
// kinds and choices in the same places, and the same values of every
// parameter that cannot change live.
bool same_chain_shape(const ChainSpec& old, const ChainSpec& next);

// The live changes that turn a chain built from `old` into one that plays
// like `next` (meaningful when the two have the same shape): per block its
// value changes in parameter order, then its on change; the level last.
std::vector<ChainChange> chain_changes(const ChainSpec& old, const ChainSpec& next);

// The output gain of a level in dB, held within the level's range.
float level_gain_of(float level_db) noexcept;

}  // namespace vantrel::tone
