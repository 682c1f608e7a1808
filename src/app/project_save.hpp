#pragma once
// Saving the open project and cleaning up its unused takes. A changed
// project is written at most every 500 ms while edits keep coming, and at
// once where the caller forces it. A take's marker goes only once a save that
// names the take has reached stable storage.
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/audio_thread.hpp"
#include "audiofile/take_markers.hpp"
#include "base/result.hpp"

namespace vantrel::app {

inline constexpr std::chrono::milliseconds save_interval{500};

using NameSet = std::set<std::string, std::less<>>;

// The take file names a project uses: every take of every region, on the
// timeline or put by, of every track.
NameSet project_take_names(const model::Project& project);

// Writes project.json and flushes it and its folder; the proof names the
// takes of the saved document.
base::Result<audiofile::FlushedSave> save_project_flushed(const std::filesystem::path& folder,
                                                          const model::Project& project);

// Saves when the project changed and, unless forced, 500 ms have passed
// since the last attempt; then removes the markers of the takes it names.
void save_tick(AudioThread& thread, bool forced);

// The names in the set, then the rest, each in their order.
std::pair<std::vector<std::string>, std::vector<std::string>> partition_take_files(
    std::vector<std::string> names, const NameSet& used);

// The entries neither used nor held in memory, then the rest.
std::pair<std::vector<model::TakeEntry>, std::vector<model::TakeEntry>> partition_unused_takes(
    std::vector<model::TakeEntry> entries, const NameSet& used, const std::map<std::string, TakeAudio>& held);

// Moves the take files found unused at open, and still unused, to the Trash.
base::Result<CleanedUp> clean_up_takes(AudioThread& thread);

// The count and size of the unused list.
UnusedTakes unused_summary(const std::vector<model::TakeEntry>& entries);

}  // namespace vantrel::app
