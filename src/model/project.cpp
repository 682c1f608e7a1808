/*
 * Compares lists of document records pair by pair through the records' own equality, so lists of
 * different lengths differ, and decides whether a track is heard among its siblings.
 */
#include "model/project.hpp"

#include <algorithm>

namespace vantrel::model {

bool same_tracks(std::span<const Track> a, std::span<const Track> b) { return std::ranges::equal(a, b); }

bool same_regions(std::span<const Region> a, std::span<const Region> b) { return std::ranges::equal(a, b); }

bool same_measures(std::span<const Measure> a, std::span<const Measure> b) {
  return std::ranges::equal(a, b);
}

bool same_sections(std::span<const Section> a, std::span<const Section> b) {
  return std::ranges::equal(a, b);
}

bool same_preset(const Preset& a, const Preset& b) { return a == b; }

bool same_block_specs(std::span<const BlockSpec> a, std::span<const BlockSpec> b) {
  return std::ranges::equal(a, b);
}

bool is_heard(const Track& track, std::span<const Track> all) {
  // Mute is tested before any solo, so a track that is both muted and soloed stays silent.
  if (track.mute) return false;
  const bool any_solo = std::ranges::any_of(all, [](const Track& t) { return t.solo; });
  return !any_solo || track.solo;
}

}  // namespace vantrel::model
