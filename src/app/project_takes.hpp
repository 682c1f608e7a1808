#pragma once
// Installing a project that was just read or created: its takes in memory,
// the takes a crash or a forced quit cut off brought back from their markers,
// the take files nothing uses, and the engine told everything again.
#include <filesystem>
#include <map>
#include <vector>

#include "app/audio_thread.hpp"
#include "audiofile/take_markers.hpp"
#include "base/result.hpp"

namespace vantrel::app {

// `on_disk` names the takes of the project.json the document was read from
// (none for a document just created): a marker beside such a take is stale.
base::Result<OpenedProject> load_project_takes(AudioThread& thread, const std::filesystem::path& folder,
                                               model::Project project, const audiofile::FlushedSave* on_disk);

// The take files of the folder that nothing uses, by name: not named by the
// project, without a marker, not held in memory.
std::vector<model::TakeEntry> scan_take_folder(const std::filesystem::path& folder,
                                               const model::Project& project,
                                               const std::map<std::string, TakeAudio>& take_audio);

}  // namespace vantrel::app
