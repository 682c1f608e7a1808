#pragma once
// The bodies of the commands that run in place on the event-loop thread.
#include <filesystem>

#include "commands/dispatcher.hpp"
#include "commands/replies.hpp"

namespace vantrel::commands {

// The eleven file extensions the page offers when importing audio.
inline constexpr std::string_view audio_extensions[] = {"wav", "wave", "aif", "aiff", "flac", "mp3",
                                                        "ogg", "oga",  "m4a", "mp4",  "aac"};

// Opens an existing folder in the file manager: "{} isn't there" when it
// isn't a folder, "couldn't open the folder (error {})" when the launch fails.
base::Status open_folder(platform::Desktop& desktop, const std::filesystem::path& folder);

// The `about` reply: the version, the log folder when the log started.
About about_info(const app::AppHandle& app);

void add_inline_commands(Dispatcher& dispatcher);

}  // namespace vantrel::commands
