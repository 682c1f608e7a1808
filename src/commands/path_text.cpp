/*
 * Turns text into paths, refusing a NUL byte, and path bytes into text for display; a displayed
 * path may have lost bytes, so don't open files by it.
 */
#include "commands/path_text.hpp"

#include "base/text.hpp"

namespace vantrel::commands {

base::Result<std::filesystem::path> path_from_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return base::fail(std::string(nul_in_path_message));
  return std::filesystem::path(std::string(text));
}

std::string display_text(std::string_view bytes) { return base::lossy_utf8(bytes); }

std::string display_path(const std::filesystem::path& path) { return display_text(path.native()); }

}  // namespace vantrel::commands
