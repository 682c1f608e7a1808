#pragma once
// The bodies of the commands that run in place on the event-loop thread.
#include "commands/dispatcher.hpp"

namespace vantrel::commands {

// The eleven file extensions the page offers when importing audio.
inline constexpr std::string_view audio_extensions[] = {"wav", "wave", "aif", "aiff", "flac", "mp3",
                                                        "ogg", "oga",  "m4a", "mp4",  "aac"};

void add_inline_commands(Dispatcher& dispatcher);

}  // namespace vantrel::commands
