#pragma once
// The 48 commands of the page, each matched by its exact name (whole name,
// case counts). In-place commands run on the event-loop thread before the
// handler returns; task commands read their arguments and send their request
// there, in call order, and do their waiting on the blocking pool.
#include <cstdint>
#include <span>
#include <string_view>

namespace vantrel::commands {

enum class Runs : std::uint8_t { in_place, task };

struct CommandInfo {
  std::string_view name;
  Runs runs;
  std::uint64_t body_cap;  // the largest body the bridge reads for it
};

// Rendered tracks: 20 minutes of stereo 32-bit samples at 48000 Hz.
inline constexpr std::uint64_t keep_render_cap = 460800000;
inline constexpr std::uint64_t keep_score_cap = std::uint64_t{32} << 20;
inline constexpr std::uint64_t json_body_cap = std::uint64_t{64} << 20;

std::span<const CommandInfo> command_table();

// The command of exactly this name; null for any other.
const CommandInfo* find_command(std::string_view name);

}  // namespace vantrel::commands
