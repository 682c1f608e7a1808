#pragma once
// How the page finds the bridge: its address and this launch's token, as
// {"url":"http://127.0.0.1:{port}","token":"{token}"}, in a file that only
// the user can read, and on a descriptor that the launcher handed over.
// Never on a command line or in an environment, where other users and
// child processes could read it.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantrel::platform {

std::string bridge_handoff_json(std::string_view url, std::string_view token);

// The folder "app.vantrel.recorder" in `runtime_folder`, made 0700 when
// missing (an existing one must be the user's own folder, and is set to
// 0700), and in it "bridge.json", created new with 0600 (one left by a
// launch that didn't end cleanly is replaced). Gives the file's path.
base::Result<std::filesystem::path> write_bridge_file(const std::filesystem::path& runtime_folder,
                                                      std::string_view url, std::string_view token);

// The runtime folder of the session ($XDG_RUNTIME_DIR); a message when unset.
base::Result<std::filesystem::path> runtime_folder();

inline constexpr std::string_view running_already = "Vantrel is running already.";

// Takes the lock of the studio's launch, "studio.lock" in the folder that
// holds bridge.json (made as write_bridge_file makes it), and keeps it until
// the process ends, so that one studio runs per session. "Vantrel is running
// already." when another launch holds it.
base::Status hold_launch_lock(const std::filesystem::path& runtime_folder);

// Removes the bridge file when it still holds what this launch wrote: one
// that another launch has written since is not ours to remove.
void remove_bridge_file(const std::filesystem::path& file, std::string_view url, std::string_view token);

// Writes the handoff text to `fd` and closes it.
base::Status write_bridge_fd(int fd, std::string_view url, std::string_view token);

}  // namespace vantrel::platform
