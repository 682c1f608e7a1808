#pragma once
// The project document: one song as the studio holds it. Plain values with
// owned fields (a copy is a deep copy). Fields stand in their declared order,
// which is also the order of their keys in every JSON form; field names are
// the JSON keys. Defaults are the values an absent key reads as.
//
// Equality compares every field: floats as IEEE numbers (NaN equals nothing,
// 0.0 equals -0.0), texts byte by byte, lists element by element, optionals
// equal when both are absent or both present and equal.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/frames.hpp"
#include "tone/preset.hpp"

namespace vantrel::model {

using base::Frame;
using tone::BlockSpec;
using tone::Preset;

// What a track is.
enum class Kind : std::uint8_t {
  guitar = 0,  // recorded from the instrument and played through its preset
  audio = 1,   // plays files as they are
};

// Which of the score's rendered tracks an audio track holds.
enum class ScorePart : std::uint8_t {
  backing = 0,  // the score's other parts
  guide = 1,    // the player's own part
};

// The loop. It takes effect only when `on`, `from` >= 0 and `to` - `from` >= 1024.
struct Cycle {
  bool on = false;
  Frame from = 0;
  Frame to = 0;  // where the loop goes back to `from`

  friend bool operator==(const Cycle&, const Cycle&) = default;
};

// The score context of a recorded take.
struct Played {
  std::string score;  // the score's key: its `id`, or its `file` when the id is empty
  std::uint32_t part = 0;
  float speed = 0.0f;  // percent
  bool practice = false;

  friend bool operator==(const Played&, const Played&) = default;
};

// One recording (or imported or rendered file) on a region.
struct Take {
  std::string file;  // name in the project's folder
  Frame origin = 0;  // timeline frame of the file's first sample
  std::optional<Played> played;

  friend bool operator==(const Take&, const Take&) = default;
};

// A stretch of the timeline that plays one of its takes.
struct Region {
  std::string id;
  Frame start = 0;
  Frame length = 0;
  Frame fadeIn = 0;
  Frame fadeOut = 0;
  std::vector<Take> takes;  // oldest first
  std::uint64_t take = 0;   // index of the heard take; past the end means the last

  friend bool operator==(const Region&, const Region&) = default;
};

// One lane of the timeline.
struct Track {
  std::string id;
  std::string name;
  Kind kind = Kind::guitar;
  std::optional<Preset> preset;  // the track's sound; guitar tracks only
  std::optional<Preset> saved;   // the sound as last loaded from or saved to the library
  float volume = 1.0f;           // linear gain
  float pan = 0.0f;              // -1 left … +1 right
  bool mute = false;
  bool solo = false;
  std::vector<Region> regions;  // the regions that play
  std::vector<Region> away;     // regions put by: saved, checked, compared, never played
  std::optional<ScorePart> score;

  friend bool operator==(const Track&, const Track&) = default;
};

// One played bar.
struct Measure {
  std::optional<double> number;      // as the written score shows it
  std::optional<double> scoreIndex;  // index of the written bar this one plays
  bool reprise = false;
  double beats = 0.0;
  double beatType = 0.0;
  double bpm = 0.0;  // quarter notes a minute at the written tempo
  std::optional<std::vector<std::optional<double>>> beatDurations;  // seconds of each beat
  bool skipped = false;

  friend bool operator==(const Measure&, const Measure&) = default;
};

// A named stretch of the written score.
struct Section {
  std::uint32_t first = 0;  // `scoreIndex` of its first written bar
  std::uint32_t last = 0;
  std::string label;

  friend bool operator==(const Section&, const Section&) = default;
};

// The score the project follows.
struct Score {
  std::string id;  // the site's identifier; empty for a local file
  std::string title;
  std::string file;  // the kept score file in the project's folder
  std::uint32_t part = 0;
  std::string partName;
  float speed = 0.0f;             // percent of the written tempo
  std::vector<Measure> measures;  // in playing order
  std::vector<Section> sections;

  friend bool operator==(const Score&, const Score&) = default;
};

// The document.
struct Project {
  std::uint32_t version = 1;
  std::string name;  // also the project folder's name
  float bpm = 0.0f;
  std::uint32_t beats = 0;
  Cycle cycle;
  std::vector<Track> tracks;  // top to bottom
  std::string selected;       // `id` of the selected guitar track; empty for none
  std::optional<Score> score;

  friend bool operator==(const Project&, const Project&) = default;
};

// The equality operations under their own names, for lists of records.
bool same_tracks(std::span<const Track> a, std::span<const Track> b);
bool same_regions(std::span<const Region> a, std::span<const Region> b);
bool same_measures(std::span<const Measure> a, std::span<const Measure> b);
bool same_sections(std::span<const Section> a, std::span<const Section> b);
bool same_preset(const Preset& a, const Preset& b);
bool same_block_specs(std::span<const BlockSpec> a, std::span<const BlockSpec> b);

// The track heard per the mute and solo rule: not muted, and either no track
// is soloed or this one is.
bool is_heard(const Track& track, std::span<const Track> all);

}  // namespace vantrel::model
