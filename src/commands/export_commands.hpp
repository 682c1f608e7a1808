#pragma once
// The export commands: `bounce_setup` makes the project's "Exports" folder
// and names the formats this computer writes; `bounce` renders the mix of a
// snapshot of the open project into a file on the blocking pool, sending the
// "bounce" event as it goes. One export runs at a time.
#include <chrono>
#include <filesystem>

#include "audiofile/export_writer.hpp"
#include "commands/dispatcher.hpp"

namespace vantrel::commands {

// The least time between two "bounce" events short of the end.
inline constexpr std::chrono::milliseconds bounce_event_gap{100};

void add_export_commands(Dispatcher& dispatcher);

// The chosen path with the format's extension appended, unless it already
// ends with it (in any ASCII case).
std::filesystem::path export_target(const std::filesystem::path& chosen, audiofile::Format format);

}  // namespace vantrel::commands
