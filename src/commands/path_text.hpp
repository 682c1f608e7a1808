#pragma once
// Paths cross the page boundary as text, but on Linux a path is bytes: a
// path from the page may not hold a NUL byte (the system would cut it there),
// and a file name that isn't UTF-8 reaches the page through the replacement
// character, never as raw bytes in a JSON string.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantrel::commands {

inline constexpr std::string_view nul_in_path_message = "A path can't hold a NUL character.";

base::Result<std::filesystem::path> path_from_text(std::string_view text);

// The path as the page shows it: its bytes as UTF-8, each byte that isn't
// part of a well-formed character as U+FFFD.
std::string display_path(const std::filesystem::path& path);
std::string display_text(std::string_view bytes);

}  // namespace vantrel::commands
