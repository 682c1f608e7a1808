#pragma once
// Putting a verified package in place of the running program and starting
// it. The program's own folder must be writable by the user who runs it; a
// copy that the system installed is never updated with raised privileges.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vantrel::app {

// The running program's file and its arguments (the first is the name it
// was started by).
base::Result<std::filesystem::path> running_program();
base::Result<std::vector<std::string>> running_arguments();

// Whether a new file can be made beside `program`; the refusal names the
// folder and the system's reason.
base::Status check_program_folder(const std::filesystem::path& program);

// Writes `bytes` to a new file beside `program` with the program's mode,
// flushes it, renames it over the program and flushes the folder.
base::Status replace_program(const std::filesystem::path& program, std::string_view bytes);

// Starts `program` in place of this process with `arguments`, every
// descriptor but the standard three closed on the way; answers only when it
// couldn't.
base::Status restart_program(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace vantrel::app
