#pragma once
// The sound library the page draws the amp, the pedals and the preset lists
// from: the block kinds, the knob names, the factory families and presets,
// and the user's presets.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "tone/block_kinds.hpp"
#include "tone/preset.hpp"

namespace vantrel::tone {

// The `library` reply before it is written.
struct LibraryView {
  std::span<const KindDef> kinds = BLOCK_KINDS;          // read in place
  std::span<const std::string_view> knobs = KNOB_NAMES;  // read in place
  std::vector<Family> families;                          // copies of the factory families
  std::vector<Preset> presets;                           // copies of the factory presets
  std::vector<Preset> user;                              // as list_user_presets gives them
};

// The library for the presets folder the caller asked for; the folder's
// message when it couldn't be had.
base::Result<LibraryView> library_view(const base::Result<std::filesystem::path>& presets_dir);

// The reply as compact JSON, or the view's message as the command's error.
base::Result<std::string> library_to_json(const base::Result<LibraryView>& view);

}  // namespace vantrel::tone
