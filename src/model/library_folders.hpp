#pragma once
// Library and project folders: every project is a folder of the library
// folder named after the project, holding its project.json, takes, kept
// scores and exports. Creating a project under a free name, renaming its
// folder, listing the library, proposing a new project's name, finding take
// files nothing uses and moving files to the Trash. They run on the audio
// control thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/rename_no_replace.hpp"
#include "base/result.hpp"
#include "model/project.hpp"
#include "platform/desktop.hpp"

namespace vantrel::model {

// One project of the listing: the folder's name and the last write of its
// project.json in milliseconds since 1970.
struct ProjectEntry {
  std::string name;
  std::uint64_t modified = 0;

  bool operator==(const ProjectEntry&) const = default;
};

// A file to move to the Trash, with a tag of the caller's that comes back
// with a failure.
struct CleanUpItem {
  std::filesystem::path path;
  std::uint8_t tag = 0;
};

// A file that stayed where it was, and why.
struct RecycleFailure {
  std::filesystem::path path;
  std::uint8_t tag = 0;
  std::string reason;

  bool operator==(const RecycleFailure&) const = default;
};

// A take file that nothing uses, with its size in bytes.
struct TakeEntry {
  std::string name;
  std::uint64_t size = 0;

  bool operator==(const TakeEntry&) const = default;
};

// The take files that must stay: those the project names, those with an
// unfinished-recording marker beside them, and those held in memory.
struct TakesInUse {
  std::set<std::string> referenced;
  std::set<std::string> marked;
  std::set<std::string> held;
};

struct CreatedProject {
  std::filesystem::path folder;
  Project project;  // as saved
};

// Makes the project's folder under the first free form of its name ("Song",
// "Song 2" … "Song 999") and saves project.json there, flushed to stable
// storage with its folder and the library that holds it.
base::Result<CreatedProject> create_project(const std::filesystem::path& library, Project project);

// Renames a project's folder; answers the new folder.
base::Result<std::filesystem::path> rename_project_folder(const std::filesystem::path& folder,
                                                          std::string_view new_name);
// The same through the given system calls, so a test can stand in for a file
// system that ignores letter case or has no no-replace rename.
base::Result<std::filesystem::path> rename_project_folder(const std::filesystem::path& folder,
                                                          std::string_view new_name,
                                                          const base::RenameCalls& calls);

// The library's projects (folders with a project.json), newest first.
std::vector<ProjectEntry> list_projects(const std::filesystem::path& library);

// "Song {n}", one above the largest song number in the library.
std::string default_project_name(const std::filesystem::path& library);

// The number of an entry named "Song {n}".
std::optional<std::uint32_t> song_number(std::string_view entry_name);

// Moves one file, or each of several, to the Trash; the failures, in order.
std::optional<RecycleFailure> recycle_file(platform::Desktop& desktop, const CleanUpItem& item);
std::vector<RecycleFailure> recycle_files(platform::Desktop& desktop, const std::vector<CleanUpItem>& items);

// One entry of a project folder: its name and size when it is a take file
// that nothing uses.
std::optional<TakeEntry> unused_take_entry(const TakesInUse& keep,
                                           const std::filesystem::directory_entry& entry);

}  // namespace vantrel::model
