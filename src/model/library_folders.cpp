/*
 * Creates, renames and lists the project folders of a library, suggests a default project name,
 * and handles loose files bound for the Trash. Creating and renaming pass the name through one
 * shared check before they change the disk, and they report failures as messages. Listing and
 * suggesting names read the directory afresh on each call and settle for what they could read when
 * it fails. No state is kept between calls, so another process may change the library at any step,
 * and the system calls that make or move a folder have the last word.
 */
#include "model/library_folders.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/file_io.hpp"
#include "base/rename_no_replace.hpp"
#include "base/text.hpp"
#include "model/project_checks.hpp"
#include "model/project_file.hpp"

namespace vantrel::model {
namespace {

namespace fs = std::filesystem;
using base::fail;

// The highest number appended to a taken name: "Riff" is followed by "Riff 2" and so on up to
// "Riff 999".
constexpr int last_suffix = 999;

// Links aren't followed, so a dangling link still counts as found. A lookup that fails answers
// false too, which means false doesn't prove that a name is free.
bool lookup_finds(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

// The entry's project, when it is a folder with a project.json written
// since 1970.
std::optional<ProjectEntry> project_entry(const fs::directory_entry& entry) {
  std::string name = entry.path().filename().string();
  if (!base::is_valid_utf8(name)) return std::nullopt;
  struct stat seen {};
  if (::stat((entry.path() / project_file_name).c_str(), &seen) != 0) return std::nullopt;
  // A negative time would wrap to a huge number in the unsigned conversion below and sort as the
  // newest project.
  if (seen.st_mtim.tv_sec < 0) return std::nullopt;
  // Milliseconds since 1970: 12 s and 345678901 ns give 12345.
  const auto ms = static_cast<std::uint64_t>(seen.st_mtim.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(seen.st_mtim.tv_nsec) / 1000000u;
  return ProjectEntry{std::move(name), ms};
}

std::vector<ProjectEntry> collect_project_entries(const fs::path& library) {
  std::vector<ProjectEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(library, ec);
  if (ec) return entries;
  // An increment that fails turns the iterator into the end iterator, so the entries gathered so
  // far are still answered.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (auto project = project_entry(*it)) entries.push_back(std::move(*project));
  }
  return entries;
}

// The checked project name, refused when its folder's name would not fit a
// folder entry: 80 characters may take up to 320 bytes.
base::Result<std::string> checked_folder_name(std::string_view name) {
  auto checked = check_project_name(name);
  if (checked && checked->size() > base::max_file_name_bytes) {
    return fail("Keep the name shorter: it's too long for a folder's name.");
  }
  return checked;
}

// Removes a folder that create_project made and could not fill.
void remove_new_folder(const fs::path& folder) {
  // The error is dropped because the caller reports why the save failed, which matters more.
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace

// The project is saved and answered under the name its folder got: with "Riff" taken, both become
// "Riff 2".
base::Result<CreatedProject> create_project(const fs::path& library, Project project) {
  auto name = checked_folder_name(project.name);
  if (!name) return fail(name.error());
  std::error_code ec;
  fs::create_directories(library, ec);
  if (ec) return fail(fmt::format("couldn't make {}: {}", library.string(), ec.message()));

  // Each candidate passes the name rules before its folder is made: a long
  // name with " 2" appended can break a length rule, and is skipped. Making
  // the folder is itself the test that nothing of that name exists.
  std::optional<fs::path> folder;
  std::string candidate;
  for (int n = 1; n <= last_suffix && !folder; ++n) {
    candidate = n == 1 ? *name : fmt::format("{} {}", *name, n);
    if (n > 1 && !checked_folder_name(candidate)) continue;
    const fs::path path = library / candidate;
    if (lookup_finds(path)) continue;
    // A folder that appears after the lookup gives EEXIST here, and the loop goes on to the next
    // number. Other errors end the search.
    if (::mkdir(path.c_str(), 0777) == 0) {
      folder = path;
    } else if (errno != EEXIST) {
      return fail(fmt::format("couldn't make {}: {}", path.string(), base::system_error_text(errno)));
    }
  }
  if (!folder) return fail("no free name");

  // Set before the check and the save, so that the name inside the project file matches the
  // folder.
  project.name = candidate;
  project.version = 1;
  base::Status saved = check_project(project);
  if (saved) saved = save_project(*folder, project, base::Durability::flushed);
  if (!saved) {
    remove_new_folder(*folder);
    return fail(saved.error());
  }
  // The new folder's own name, so that a power cut keeps the project whole;
  // the project is in place whether or not this flush goes through.
  (void)base::sync_folder(library);
  return CreatedProject{*folder, std::move(project)};
}

base::Result<fs::path> rename_project_folder(const fs::path& given, std::string_view new_name) {
  return rename_project_folder(given, new_name, base::system_rename_calls());
}

base::Result<fs::path> rename_project_folder(const fs::path& given, std::string_view new_name,
                                             const base::RenameCalls& calls) {
  auto name = checked_folder_name(new_name);
  if (!name) return fail(name.error());
  // "Library/Song/" names the same folder as "Library/Song".
  const fs::path folder = given.has_filename() || given == given.root_path() ? given : given.parent_path();
  // A bare "Song" is refused because it has no parent path to build the target from; so is the
  // root.
  if (!folder.has_filename() || !folder.has_parent_path()) return fail("the project has no folder");
  const fs::path target = folder.parent_path() / *name;
  // Compares the paths as written, so an unchanged name succeeds without a look at the disk.
  if (target == folder) return target;

  const std::string taken = fmt::format("There's a project called {} already.", *name);
  const auto rename_failed = [](int error) {
    return fail(fmt::format("couldn't rename the project: {}", base::system_error_text(error)));
  };
  struct stat at_target {};
  if (calls.lstat(target.c_str(), &at_target) == 0) {
    // On a file system that ignores letter case the target is the folder
    // itself under another spelling; only then may the rename go ahead.
    struct stat at_folder {};
    const bool same_folder = calls.lstat(folder.c_str(), &at_folder) == 0 &&
                             at_folder.st_dev == at_target.st_dev && at_folder.st_ino == at_target.st_ino;
    if (!same_folder || !base::ascii_iequals(folder.filename().string(), *name)) return fail(taken);
    // A plain rename can replace what is at the target, so it is reached only once the target is
    // known to be this very folder.
    if (calls.rename(folder.c_str(), target.c_str()) != 0) return rename_failed(errno);
    return target;
  }
  // A target that appeared since the lookup is still refused, with the same message.
  const int error = base::rename_no_replace(folder.c_str(), target.c_str(), calls);
  if (error == EEXIST) return fail(taken);
  if (error != 0) return rename_failed(error);
  return target;
}

std::vector<ProjectEntry> list_projects(const fs::path& library) {
  std::vector<ProjectEntry> entries = collect_project_entries(library);
  std::sort(entries.begin(), entries.end(), [](const ProjectEntry& a, const ProjectEntry& b) {
    // Newest first; equal times fall back to the name, which keeps the order the same from call to
    // call.
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.name < b.name;
  });
  return entries;
}

// "Song 12" gives 12, and "Song +7" and "Song 007" both give 7; "Song " and "Song 2b" give none.
std::optional<std::uint32_t> song_number(std::string_view entry_name) {
  if (!base::is_valid_utf8(entry_name) || !entry_name.starts_with("Song ")) return std::nullopt;
  std::string_view digits = entry_name.substr(5);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so value stays at or below 4294967295 before the next
    // multiplication and can't overflow 64 bits.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// One above the largest number, without filling gaps: "Song 1" and "Song 4" lead to "Song 5". An
// empty or unreadable library gives "Song 1".
std::string default_project_name(const fs::path& library) {
  // Counted in 64 bits: "Song 4294967295" is followed by "Song 4294967296".
  std::uint64_t largest = 0;
  std::error_code ec;
  fs::directory_iterator it(library, ec);
  if (!ec) {
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      // Plain files count as well as projects, since they occupy the name too.
      if (auto n = song_number(it->path().filename().string()))
        largest = std::max<std::uint64_t>(largest, *n);
    }
  }
  return fmt::format("Song {}", largest + 1);
}

// None means the file has gone; otherwise the answer carries the item's path and tag with the
// reason.
std::optional<RecycleFailure> recycle_file(platform::Desktop& desktop, const CleanUpItem& item) {
  const auto failure = [&](std::string reason) {
    return RecycleFailure{item.path, item.tag, std::move(reason)};
  };
  std::error_code ec;
  const auto status = fs::symlink_status(item.path, ec);
  if (ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::directory ||
      status.type() == fs::file_type::symlink) {
    return failure("it isn't there");
  }
  if (const std::error_code error = desktop.trash(item.path)) {
    return failure(fmt::format("the Trash wouldn't take it (error {})", error.value()));
  }
  // A success reported by the Trash counts only once the path no longer shows up.
  if (lookup_finds(item.path)) return failure("the Trash left it where it was");
  return std::nullopt;
}

// One failure doesn't stop the rest; an empty answer means no item failed.
std::vector<RecycleFailure> recycle_files(platform::Desktop& desktop, const std::vector<CleanUpItem>& items) {
  std::vector<RecycleFailure> failures;
  for (const CleanUpItem& item : items) {
    if (auto failure = recycle_file(desktop, item)) failures.push_back(std::move(*failure));
  }
  return failures;
}

// Answers an entry only when its name passes the take name check and is in none of the three sets;
// one set is enough to keep it.
std::optional<TakeEntry> unused_take_entry(const TakesInUse& keep, const fs::directory_entry& entry) {
  std::error_code ec;
  const auto status = entry.symlink_status(ec);
  if (ec || status.type() == fs::file_type::directory || status.type() == fs::file_type::symlink) {
    return std::nullopt;
  }
  std::string name = entry.path().filename().string();
  if (!check_take_file_name(name)) return std::nullopt;  // refuses bytes that aren't UTF-8 too
  if (keep.referenced.contains(name) || keep.marked.contains(name) || keep.held.contains(name)) {
    return std::nullopt;
  }
  const std::uintmax_t size = entry.file_size(ec);
  // Without this test, a failed size query would be reported as an enormous size.
  if (ec) return std::nullopt;
  return TakeEntry{std::move(name), static_cast<std::uint64_t>(size)};
}

}  // namespace vantrel::model
