#pragma once
// The user's own presets: one indented JSON file "{id}.json" per preset in the
// presets folder, which the caller gives. Saving, deleting and listing share
// nothing but the folder; nothing here locks.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "tone/preset.hpp"

namespace vantrel::tone {

// Saves the preset (resolved first; name trimmed; `user` set; a new id
// "user-{slug}-{millis}" unless it already has a user id, the slug cut short
// when the file name would pass 255 bytes) through a temporary file renamed
// over "{id}.json", and gives the preset as saved.
base::Result<Preset> save_user_preset(const std::filesystem::path& folder, Preset preset);

// The same, with the milliseconds since 1970 that a new id is made from.
base::Result<Preset> save_user_preset(const std::filesystem::path& folder, Preset preset,
                                      std::uint64_t now_millis);

// Removes the file of the user preset `id`.
base::Status delete_user_preset(const std::filesystem::path& folder, std::string_view id);

// The user presets in the folder that read and resolve, sorted stably by
// compare_user_presets; anything else is left out, silently.
std::vector<Preset> list_user_presets(const std::filesystem::path& folder);

// Whether `id` names a user preset whose file lies in the presets folder: it
// begins "user-", has no backslash, full stop or slash, and "{id}.json" is a
// name the file-name rules accept (UTF-8, no control or forbidden character,
// at most 255 bytes, its temporary name "{id}.json.saving" included).
bool is_user_preset_id(std::string_view id);

// The name in lower case, each run of characters that are neither alphabetic
// nor numeric (in the Unicode sense) made as many "-", and "-" removed at both ends.
std::string make_preset_slug(std::string_view trimmed_name);

// Listing order: by `family` byte by byte, then by the lower-cased `name`.
bool compare_user_presets(const Preset& a, const Preset& b);

// A user preset file larger than this is left out of the listing.
inline constexpr std::uint64_t max_user_preset_bytes = 1024 * 1024;

}  // namespace vantrel::tone
