/*
 * Saves the open project, then uses the set of take names in the saved document to decide which
 * take markers may go and which take files may be cleaned up. save_tick works from the dirty flag
 * and the time of the last attempt, and passes the proof of a flushed save on to the marker
 * removal. clean_up_takes works from the list of unused files held by the thread, checking it
 * again against the project and the takes in memory before moving anything. Both change the
 * AudioThread's state without locking.
 */
#include "app/project_save.hpp"

#include <algorithm>

#include "base/file_io.hpp"
#include "base/logging.hpp"
#include "model/project_file.hpp"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;

void add_names(NameSet& names, const std::vector<model::Region>& regions) {
  for (const model::Region& region : regions) {
    for (const model::Take& take : region.takes) names.insert(take.file);
  }
}

}  // namespace

NameSet project_take_names(const model::Project& project) {
  NameSet names;
  for (const model::Track& track : project.tracks) {
    add_names(names, track.regions);
    // Regions put by still need their takes; without this line those files would count as unused
    // and could be moved to the Trash.
    add_names(names, track.away);
  }
  return names;
}

base::Result<audiofile::FlushedSave> save_project_flushed(const fs::path& folder,
                                                          const model::Project& project) {
  // The proof is built only after the flushed write succeeds, and from the same document, so it
  // can't name a take that the save left out.
  if (auto saved = model::save_project(folder, project, base::Durability::flushed); !saved) {
    return base::fail(std::move(saved.error()));
  }
  return audiofile::FlushedSave{project_take_names(project)};
}

std::pair<std::vector<std::string>, std::vector<std::string>> partition_take_files(
    std::vector<std::string> names, const NameSet& used) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  for (std::string& name : names) (used.contains(name) ? out.first : out.second).push_back(std::move(name));
  return out;
}

std::pair<std::vector<model::TakeEntry>, std::vector<model::TakeEntry>> partition_unused_takes(
    std::vector<model::TakeEntry> entries, const NameSet& used,
    const std::map<std::string, TakeAudio>& held) {
  // Unused entries come first here, the reverse of partition_take_files, where the used names do.
  std::pair<std::vector<model::TakeEntry>, std::vector<model::TakeEntry>> out;
  for (model::TakeEntry& entry : entries) {
    // Decided before the entry is moved from, as its name is needed for both lookups. A take held
    // in memory counts as in use even if the project no longer names it.
    const bool in_use = used.contains(entry.name) || held.contains(entry.name);
    (in_use ? out.second : out.first).push_back(std::move(entry));
  }
  return out;
}

void save_tick(AudioThread& thread, bool forced) {
  if (!thread.dirty) return;
  const Clock::time_point now = Clock::now();
  if (!forced && now - thread.last_save < save_interval) return;
  if (!thread.folder || !thread.project) return;
  const fs::path folder = *thread.folder;
  auto saved = save_project_flushed(folder, *thread.project);
  // Set after failures too, so these are spaced like successes. The time was read before the save:
  // one that takes 200 ms leaves 300 ms until the next unforced attempt.
  thread.last_save = now;
  if (!saved) {
    // Retried every 500 ms while it keeps failing: each text is logged once,
    // so a save that fails at shut-down still leaves its trace.
    if (thread.logged_save_errors.insert(saved.error()).second) {
      base::log(base::LogLevel::warn, "vantrel_recorder", "the project didn't save: {}", saved.error());
    }
    thread.save_error = std::move(saved.error());
    return;
  }
  thread.dirty = false;
  thread.save_error.reset();
  // Once a save succeeds, the same error text can be logged again if it comes back.
  thread.logged_save_errors.clear();
  // Only takes the saved document names lose their markers; any other take
  // keeps its marker and waits for a save that names it.
  const auto keep_unsaved = [&](std::vector<std::string>& names) {
    std::erase_if(names, [&](const std::string& name) {
      return audiofile::remove_pending_marker(folder / name, *saved);
    });
  };
  keep_unsaved(thread.unconfirmed_takes);
  keep_unsaved(thread.confirmed_takes);
}

UnusedTakes unused_summary(const std::vector<model::TakeEntry>& entries) {
  UnusedTakes unused;
  unused.files = entries.size();
  for (const model::TakeEntry& entry : entries) unused.bytes += entry.size;
  return unused;
}

base::Result<CleanedUp> clean_up_takes(AudioThread& thread) {
  if (!thread.folder || !thread.project) return base::fail("No project is open.");
  // Empties the thread's list. Entries that have come into use since it was made aren't put back.
  auto [candidates, in_use] = partition_unused_takes(std::exchange(thread.unused_files, {}),
                                                     project_take_names(*thread.project), thread.take_audio);
  std::vector<model::CleanUpItem> items;
  // Keeps items in step with candidates, as the loop below pairs them by index.
  for (const model::TakeEntry& entry : candidates) items.push_back({*thread.folder / entry.name, 0});
  const std::vector<model::RecycleFailure> failures = model::recycle_files(*thread.desktop, items);
  CleanedUp cleaned;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto failure = std::ranges::find_if(
        failures, [&](const model::RecycleFailure& f) { return f.path == items[i].path; });
    if (failure == failures.end()) {
      cleaned.files += 1;
      cleaned.bytes += candidates[i].size;
      continue;
    }
    // A file that couldn't be moved doesn't fail the whole call; its reason is returned with the
    // counts.
    cleaned.failed.push_back(fmt::format("{}: {}", candidates[i].name, failure->reason));
    std::error_code ignored;
    // Only a file that is still there goes back on the list for another try. symlink_status looks
    // at the entry itself, so a link with a lost target counts as present.
    if (fs::exists(fs::symlink_status(items[i].path, ignored))) thread.unused_files.push_back(candidates[i]);
  }
  base::log(base::LogLevel::info, "vantrel_recorder", "cleaned up {} unused takes ({} bytes), {} not moved",
            cleaned.files, cleaned.bytes, cleaned.failed.size());
  cleaned.unused = unused_summary(thread.unused_files);
  return cleaned;
}

}  // namespace vantrel::app
