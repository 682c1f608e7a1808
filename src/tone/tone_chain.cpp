/*
 * Builds a chain of blocks from a resolved preset, runs samples through it and lists the changes
 * that carry a running chain to another preset. On and level changes only set flags and targets;
 * process_slice then moves the fades and the output gain there sample by sample. Applying a change
 * and processing write the same ToneChain without a lock, so they must not overlap.
 */
#include "tone/tone_chain.hpp"

#include <algorithm>
#include <cmath>

#include "tone/glide.hpp"

namespace vantrel::tone {

namespace {

// The output level's one-pole coefficient: a time constant of about 500
// samples at 48000 Hz. It snaps to its target like every glide, so a level
// changed live ends exactly where a new chain's level starts.
constexpr float level_coefficient = 0.002f;

// The delay and the reverb always run: off, they only close their input.
bool always_runs(BlockKind kind) { return kind == kinds::delay || kind == kinds::reverb; }

// Takes at most chain_scratch_frames samples, since the dry copy has to fit the scratch;
// process_tone_chain cuts longer buffers to that size.
void process_slice(ToneChain& chain, std::span<float> samples) noexcept {
  const std::size_t n = samples.size();
  // A NaN or an infinity would stay in a filter's history or a delay line
  // for good; no block is ever handed one.
  for (float& sample : samples) {
    if (!std::isfinite(sample)) sample = 0.0f;
  }
  for (ToneBlock& block : chain.blocks) {
    if (always_runs(block.kind)) {
      process_block(block, samples);
      continue;
    }
    const float target = block.on ? 1.0f : 0.0f;
    // An exact comparison works because a finishing fade is set to the target itself. A block that
    // is off and fully faded is skipped, so its state stands still until it is switched on.
    if (block.fade == target) {
      if (block.on) process_block(block, samples);
      continue;
    }
    // Blocks work in place, so the dry signal is saved first; one scratch serves the whole chain,
    // as each block is done with it before the next begins.
    float* dry = chain.scratch.data();
    std::copy(samples.begin(), samples.end(), dry);
    process_block(block, samples);
    const float step = (target > block.fade ? 1.0f : -1.0f) / static_cast<float>(block_fade_samples);
    float fade = block.fade;
    for (std::size_t i = 0; i < n; ++i) {
      if (std::fabs(target - fade) <= std::fabs(step)) {
        fade = target;
      } else {
        fade = fade + step;
      }
      // Dry 0.4 and processed 0.8 at a fade of 0.25 give 0.5.
      samples[i] = (samples[i] - dry[i]) * fade + dry[i];
    }
    block.fade = fade;
  }
  float gain = chain.level_gain;
  for (float& sample : samples) {
    gain = glide(gain, chain.level_target, level_coefficient);
    sample *= gain;
  }
  chain.level_gain = gain;
}

}  // namespace

float level_gain_of(float level_db) noexcept {
  // NaN counts as 0 dB, a gain of 1; 30 dB is clamped to 24, a gain of about 15.8.
  const float db = std::isnan(level_db) ? 0.0f : std::fmin(std::fmax(level_db, -48.0f), 24.0f);
  return std::pow(10.0f, db / 20.0f);
}

std::vector<BuiltBlock> build_blocks(std::span<const BlockValues> blocks, double rate) {
  std::vector<BuiltBlock> built;
  built.reserve(blocks.size());
  for (const BlockValues& block : blocks) {
    built.push_back({build_block(block.kind, block.values, block.choices, rate), block.kind, block.on});
  }
  return built;
}

// Fades and level start at their targets, so a new chain does not fade in. The scratch is
// allocated here so that process_slice need not do it.
ToneChain new_tone_chain(std::vector<BuiltBlock> built, float level_db) {
  ToneChain chain;
  chain.blocks.reserve(built.size());
  for (BuiltBlock& block : built) {
    chain.blocks.push_back({std::move(block.state), block.on ? 1.0f : 0.0f, block.kind, block.on});
  }
  chain.level_target = level_gain_of(level_db);
  chain.level_gain = chain.level_target;
  chain.scratch.assign(chain_scratch_frames, 0.0f);
  for (ToneBlock& block : chain.blocks) {
    // A delay or reverb built off fades its input out over its first milliseconds.
    if (always_runs(block.kind)) set_block_input_target(block, block.on ? 1.0f : 0.0f);
  }
  return chain;
}

ToneChain build_tone_chain(const ChainSpec& spec, double rate) {
  return new_tone_chain(build_blocks(spec.blocks, rate), spec.level);
}

void process_tone_chain(ToneChain& chain, std::span<float> samples) noexcept {
  while (!samples.empty()) {
    const std::size_t n = std::min(samples.size(), chain_scratch_frames);
    process_slice(chain, samples.first(n));
    samples = samples.subspan(n);
  }
}

// A block index past the end is ignored, and a NaN level keeps the old target. Switching a block
// needs no fade set up here: process_slice sees that the flag and the fade disagree and starts
// one.
void apply_chain_change(ToneChain& chain, const ChainChange& change) noexcept {
  switch (change.tag) {
    case ChangeTag::level:
      if (!std::isnan(change.value)) chain.level_target = level_gain_of(change.value);
      break;
    case ChangeTag::on:
      if (change.block < chain.blocks.size()) {
        ToneBlock& block = chain.blocks[change.block];
        block.on = change.on;
        if (always_runs(block.kind)) set_block_input_target(block, change.on ? 1.0f : 0.0f);
      }
      break;
    case ChangeTag::value:
      if (change.block < chain.blocks.size())
        set_block_param(chain.blocks[change.block], change.param, change.value);
      break;
  }
}

// On flags, level and live values may differ; kinds, choices and values that are not live must
// match. A NaN in a value that is not live makes the answer false, even if both sides hold one.
bool same_chain_shape(const ChainSpec& old, const ChainSpec& next) {
  if (old.blocks.size() != next.blocks.size()) return false;
  for (std::size_t i = 0; i < old.blocks.size(); ++i) {
    const BlockValues& a = old.blocks[i];
    const BlockValues& b = next.blocks[i];
    if (a.kind != b.kind || a.choices != b.choices) return false;
    if (a.kind >= BLOCK_KINDS.size()) continue;
    const auto params = BLOCK_KINDS[a.kind].params;
    for (std::size_t p = 0; p < params.size(); ++p) {
      if (params[p].live) continue;
      // A value missing from either side cannot be compared, so it differs.
      if (p >= a.values.size() || p >= b.values.size() || !(a.values[p] == b.values[p])) return false;
    }
  }
  return true;
}

// Goes block by block, values before the on flag, with the level last. If block 0 goes from {2,
// 0.3} on to {2, 0.5} off, the list is value_change(0, 1, 0.5), then on_change(0, false). Kinds
// and choices are not compared, so the list covers the whole difference only where
// same_chain_shape holds.
std::vector<ChainChange> chain_changes(const ChainSpec& old, const ChainSpec& next) {
  std::vector<ChainChange> changes;
  const std::size_t blocks = std::min(old.blocks.size(), next.blocks.size());
  for (std::size_t i = 0; i < blocks; ++i) {
    const BlockValues& a = old.blocks[i];
    const BlockValues& b = next.blocks[i];
    const std::size_t values = std::min(a.values.size(), b.values.size());
    for (std::size_t k = 0; k < values; ++k) {
      if (!(a.values[k] == b.values[k])) changes.push_back(ChainChange::value_change(i, k, b.values[k]));
    }
    if (a.on != b.on) changes.push_back(ChainChange::on_change(i, b.on));
  }
  if (!(old.level == next.level)) changes.push_back(ChainChange::level_change(next.level));
  return changes;
}

}  // namespace vantrel::tone
