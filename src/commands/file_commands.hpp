#pragma once
// The commands that move files between the page, the disk and the open
// project: importing audio, reading and keeping scores, keeping a rendered
// track, and a stretch of a take's samples. Scores, renders and stretches
// travel as raw bytes both ways; all file work and every wait for the audio
// control thread run on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/frames.hpp"
#include "base/result.hpp"
#include "commands/dispatcher.hpp"

namespace vantrel::commands {

// The longest stretch of a take that `take_samples` hands out: 20 minutes.
inline constexpr std::int64_t longest_take_stretch = 57600000;

void add_file_commands(Dispatcher& dispatcher);

// The bytes of a score file anywhere on disk, refused when it isn't one.
base::Result<std::string> read_score_file(const std::filesystem::path& path);

// Writes the score under the first free "Score.{kind}", "Score 2.{kind}", …
// of the folder, each created new and never through a link; the name taken.
base::Result<std::string> keep_score_file(const std::filesystem::path& folder, std::string_view kind,
                                          std::string_view bytes);

// The frames [from, to) of a take's samples as little-endian floats, zeros
// outside the take; `to - from` is at most `longest_take_stretch`.
std::string take_stretch_bytes(const std::vector<float>& take, std::int64_t from, std::int64_t to);

}  // namespace vantrel::commands
