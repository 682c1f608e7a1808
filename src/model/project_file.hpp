#pragma once
// The project file: `project.json` in the project's folder, the document as
// indented JSON (two blanks a level, no line break at the end).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/file_io.hpp"
#include "base/result.hpp"
#include "model/project.hpp"

namespace vantrel::model {

inline constexpr std::string_view project_file_name = "project.json";
inline constexpr std::string_view project_saving_suffix = ".saving";
// A project file beyond this is refused unread.
inline constexpr std::uint64_t max_project_file_bytes = 64ull << 20;

// The document as the file holds it.
std::string project_to_json(const Project& project);

// A document from a whole JSON text, by the reading rules of project_json.hpp;
// the refusal is the JSON reader's description with its line and column.
base::Result<Project> project_from_json(std::string_view text);

// Writes the document to "project.json.saving" in the folder, then renames it
// over "project.json"; flushed, the file and the folder reach stable storage
// before it returns. Messages: "couldn't write {temporary path}: {error}",
// "couldn't save the project: {error}".
base::Status save_project(const std::filesystem::path& folder, const Project& project,
                          base::Durability durability = base::Durability::plain);

// Reads "project.json" of the folder, names the project after the folder
// (when the folder's name is valid UTF-8) and checks it. Messages: "couldn't
// open {path}: {error}", "{path} isn't a project this app can read: {error}"
// and those of check_project.
base::Result<Project> read_project(const std::filesystem::path& folder);

}  // namespace vantrel::model
