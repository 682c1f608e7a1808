#pragma once
// What the page uploads as a raw body: the bytes with the name it gives them,
// and the kind of score a file's first bytes show.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "commands/call.hpp"

namespace vantrel::commands {

// The largest score file read or kept (a file of exactly this size is fine).
inline constexpr std::uint64_t largest_score_file = std::uint64_t{20} << 20;
// How many leading bytes the text rules of a score look at.
inline constexpr std::size_t sniffed_score_bytes = 64;
// The largest render `keep_render` keeps: 20 minutes of stereo floats.
inline constexpr std::uint64_t largest_render_body = 460800000;

struct Upload {
  std::string bytes;
  std::string name;  // empty when the page gave none or an unusable one
  // The body's length as sent: more than `bytes` holds when only its first
  // bytes were read, since it was longer than its command keeps.
  std::uint64_t length = 0;
};

// The raw body and its "x-name" header, percent-decoded; "the page sent no
// file" for a JSON body. Takes the body out of the call.
base::Result<Upload> uploaded_file_name(Call& call);

// The extension a score's kept copy gets ("gp", "gpx", "gp3", "gp4", "gp5",
// "mnx", "xml"), or none when the bytes aren't a score.
std::optional<std::string_view> sniff_score_file(std::string_view bytes);
// The same for a file of `length` bytes of which `first_bytes` holds the
// first `sniffed_score_bytes` (all of them when it is shorter).
std::optional<std::string_view> sniff_score_file(std::string_view first_bytes, std::uint64_t length);

}  // namespace vantrel::commands
