#pragma once
// The 48 commands of the page, each matched by its exact name (whole name,
// case counts). In-place commands run on the event-loop thread before the
// handler returns; task commands read their arguments and send their request
// there, in call order, and do their waiting on the blocking pool.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vantrel::commands {

enum class Runs : std::uint8_t { in_place, task };

struct CommandInfo {
  std::string_view name;
  Runs runs;
  std::uint64_t body_cap;  // the largest JSON body the bridge reads for it
  // The raw uploads: the longest read whole, 0 for a command that takes
  // none; of a longer one, only the first `upload_head` bytes are read.
  std::uint64_t upload = 0;
  std::size_t upload_head = 0;
};

// The largest JSON bodies, each sized to what its commands carry:
// - flags and numbers, or nothing at all: 4 KiB, room for whatever else the
//   page puts in the object;
inline constexpr std::uint64_t plain_arguments_cap = std::uint64_t{4} << 10;
// - a name, a path, an id or a note: a path of 4096 bytes written as six-byte
//   escapes is 24 KiB, and so is a note's 4000 characters as the page writes
//   them (the log keeps no more of a note);
inline constexpr std::uint64_t text_arguments_cap = std::uint64_t{64} << 10;
// - one preset, or a round of practice sessions: a user preset's file is read
//   back up to 1 MiB, and 100 sessions (the most a round sends) of long texts
//   stay well under it;
inline constexpr std::uint64_t record_arguments_cap = std::uint64_t{1} << 20;
// - a whole project, or its score. The checks allow 20000 bars of 64 beat
//   lengths: every key written and every number at the longest text of a
//   64-bit float (24 characters), 1,730 bytes a bar or 34.6 MB; a section a
//   bar with a 64-byte label adds 2.3 MB; tracks are at most 32, and 1000
//   regions on each, whose takes have the longest file name and score id the
//   checks allow (813 bytes a region), add 26 MB. About 60 MiB in all, so
//   64 MiB, also the largest project.json the studio reads back.
inline constexpr std::uint64_t document_cap = std::uint64_t{64} << 20;

std::span<const CommandInfo> command_table();

// The command of exactly this name; null for any other.
const CommandInfo* find_command(std::string_view name);

}  // namespace vantrel::commands
