#include "commands/path_text.hpp"

#include "base/text.hpp"

namespace vantrel::commands {

base::Result<std::filesystem::path> path_from_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return base::fail(std::string(nul_in_path_message));
  return std::filesystem::path(std::string(text));
}

std::string display_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (const auto c = base::next_utf8(bytes, pos)) {
      base::append_utf8(out, *c);
    } else {
      base::append_utf8(out, U'\uFFFD');
      ++pos;
    }
  }
  return out;
}

std::string display_path(const std::filesystem::path& path) { return display_text(path.native()); }

}  // namespace vantrel::commands
