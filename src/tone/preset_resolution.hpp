#pragma once
// Resolving a preset: every name and value of a `Preset` checked against the
// table of block kinds and turned into positions and numbers. A `ChainSpec`
// holds no names, so the chain built from it never looks anything up. A pure
// computation: no files, no shared state; it allocates, so never on the audio
// thread.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "tone/block_kinds.hpp"
#include "tone/preset.hpp"

namespace vantrel::tone {

// One resolved block.
struct BlockValues {
  std::vector<float> values;         // one per parameter of the kind, in the kind's order
  std::vector<std::size_t> choices;  // one option position per choice of the kind
  bool on = true;
  BlockKind kind = NO_BLOCK_KIND;

  // Field by field; floats as IEEE numbers (a NaN equals nothing).
  friend bool operator==(const BlockValues&, const BlockValues&) = default;
};

// A resolved preset: what a tone chain is built from and compared by.
struct ChainSpec {
  std::vector<BlockValues> blocks;  // in the preset's order
  float level = 0.0f;               // output level in dB, within -48 to 24

  friend bool operator==(const ChainSpec&, const ChainSpec&) = default;
};

// The preset's ChainSpec, or the message of the first thing wrong with it.
base::Result<ChainSpec> resolve_preset(const Preset& preset);

// Whether resolve_preset gives a ChainSpec.
bool preset_resolves(const Preset& preset);

// One entry per track, in order: none for a track without a preset, else the
// ChainSpec of its preset. The first preset that fails ends the call with
// "{track name}: {message}". `Track` needs `name` and an optional `preset`.
template <typename Track>
base::Result<std::vector<std::optional<ChainSpec>>> resolve_track_presets(std::span<const Track> tracks);

// Whether the first `count` entries of a and b (lists of equal length) hold
// the same on flags, kinds, values and choices; a NaN value differs.
bool same_block_values(std::span<const BlockValues> a, std::span<const BlockValues> b, std::size_t count);

// ---------------------------------------------------------------------------

// "{prefix}: {message}", the form a track's failure takes.
std::string track_preset_message(const std::string& track_name, const std::string& message);

template <typename Track>
base::Result<std::vector<std::optional<ChainSpec>>> resolve_track_presets(std::span<const Track> tracks) {
  std::vector<std::optional<ChainSpec>> specs;
  specs.reserve(tracks.size());
  for (const Track& track : tracks) {
    if (!track.preset) {
      specs.emplace_back();
      continue;
    }
    auto spec = resolve_preset(*track.preset);
    if (!spec) return base::fail(track_preset_message(track.name, spec.error()));
    specs.emplace_back(std::move(*spec));
  }
  return specs;
}

}  // namespace vantrel::tone
