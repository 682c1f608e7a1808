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

// Writes the handoff text to `fd` and closes it.
base::Status write_bridge_fd(int fd, std::string_view url, std::string_view token);

}  // namespace vantrel::platform
