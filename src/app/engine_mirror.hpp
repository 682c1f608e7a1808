#pragma once
// What the engine has been told about the open project, so that applying a
// changed document sends only the difference.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/project.hpp"
#include "tone/preset_resolution.hpp"

namespace vantrel::app {

struct MirroredTrack {
  std::vector<model::Region> regions;    // as last sent as clips
  std::optional<tone::ChainSpec> chain;  // present exactly for guitar tracks
  float volume = 1.0f;
  float pan = 0.0f;
  bool heard = true;
  std::uint32_t number = 0;  // the engine's track number
};

struct EngineMirror {
  std::optional<tone::ChainSpec> input_chain;  // the monitored chain last sent
  std::optional<model::Score> click_score;     // the score of the last click grid; none for the tempo grid
  bool selection_sent = false;                 // the last SelectTrack named a track
  std::uint32_t selected_number = 0;
  std::map<std::string, MirroredTrack> tracks;  // by track id
  std::uint32_t next_number = 0;                // the last number handed out
  bool grid_sent = false;
  bool needs_clear = false;  // the engine's state is in doubt: clear it first
};

}  // namespace vantrel::app
