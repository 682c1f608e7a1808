/*
 * Installs a project on the audio control thread. load_project_takes replaces the thread's
 * per-project state, loads what the project names, then goes through the pending markers to bring
 * back takes that were cut off. Only after that does it scan for unused files, since the scan must
 * see the recovered takes as held. It then pushes the project to the engine and builds the answer
 * from the thread's state.
 */
#include "app/project_takes.hpp"

#include <algorithm>

#include "app/apply_project.hpp"
#include "app/halt_take.hpp"
#include "app/project_save.hpp"
#include "audiofile/take_file.hpp"
#include "base/logging.hpp"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "vantrel_recorder";

// Brings back one cut-off take, or gives it up; answers it when it came back.
std::optional<RecordedTake> bring_back(AudioThread& thread, const fs::path& folder,
                                       const audiofile::PendingTake& pending) {
  const fs::path path = folder / pending.file;
  // The repair runs first, and the file is read only if it succeeded. When it failed, channels is
  // just a placeholder, so the warning must look at frames before it takes an error from either.
  auto frames = audiofile::repair_cut_off_take(path);
  auto channels = frames ? audiofile::read_take_file(path) : base::Result<audiofile::Channels>();
  if (!frames || !channels) {
    base::log(base::LogLevel::warn, log_target, "a take cut off couldn't be brought back: {}",
              frames ? channels.error() : frames.error());
    audiofile::give_up_pending_marker(path);
    return std::nullopt;
  }
  const audiofile::Pending& marker = pending.pending;
  // The unsigned frame count is capped at INT64_MAX before the cast, which would otherwise turn a
  // larger count negative.
  const auto origins =
      audiofile::take_origins(static_cast<std::int64_t>(std::min<std::uint64_t>(*frames, INT64_MAX)),
                              marker.from, marker.latency, marker.cycle);
  // Without origins there is no take to place, so the audio file is removed along with giving up
  // the marker.
  if (!origins) {
    std::error_code ignored;
    fs::remove(path, ignored);
    audiofile::give_up_pending_marker(path);
    return std::nullopt;
  }
  // Only the first channel is kept, so a recovered take is held as mono.
  channels->resize(1);
  TakeAudio audio = share_channels(std::move(*channels));
  std::vector<float> peaks = take_peaks(audio);
  thread.take_waveforms[pending.file] = peaks;
  thread.take_audio[pending.file] = std::move(audio);
  // The marker stays until save_tick has saved a document that names this take; a crash before
  // then still finds the marker at the next open.
  thread.unconfirmed_takes.push_back(pending.file);
  return RecordedTake{marker.track,   pending.file,    *frames,         std::move(peaks),
                      origins->start, origins->length, origins->origins};
}

}  // namespace

// Gathers three reasons to keep a file (named by the project, marked as pending, held in memory)
// and lists the folder entries that have none of them. A folder that can't be opened gives an
// empty list, not an error.
std::vector<model::TakeEntry> scan_take_folder(const fs::path& folder, const model::Project& project,
                                               const std::map<std::string, TakeAudio>& take_audio) {
  model::TakesInUse keep;
  for (const std::string& name : project_take_names(project)) keep.referenced.insert(name);
  for (const audiofile::PendingTake& pending : audiofile::list_pending_takes(folder))
    keep.marked.insert(pending.file);
  for (const auto& [name, audio] : take_audio) keep.held.insert(name);
  std::vector<model::TakeEntry> unused;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return unused;
  for (const fs::directory_entry& entry : entries) {
    if (auto found = model::unused_take_entry(keep, entry)) unused.push_back(std::move(*found));
  }
  // Directory order is unspecified, so sorting makes the list the same on each scan.
  std::ranges::sort(unused, [](const model::TakeEntry& a, const model::TakeEntry& b) {
    return a.name != b.name ? a.name < b.name : a.size < b.size;
  });
  return unused;
}

base::Result<OpenedProject> load_project_takes(AudioThread& thread, const fs::path& folder,
                                               model::Project project,
                                               const audiofile::FlushedSave* on_disk) {
  // Everything kept for the previous project goes first; leftover audio would make
  // scan_take_folder treat files of the same name as held, and leftover take names would be looked
  // up in the new folder by save_tick.
  thread.take_audio.clear();
  thread.take_waveforms.clear();
  thread.unconfirmed_takes.clear();
  thread.confirmed_takes.clear();
  thread.folder = folder;
  thread.project = std::move(project);
  thread.dirty = false;
  // A failed save of the previous project says nothing about this one.
  thread.save_error.reset();

  OpenedProject opened;
  opened.missing = update_track_peaks(thread);
  const NameSet names = project_take_names(*thread.project);
  for (const audiofile::PendingTake& pending : audiofile::list_pending_takes(folder)) {
    // A named take is never brought back a second time. Without on_disk its marker stays, as there
    // is no proof of a save.
    if (names.contains(pending.file)) {
      // The document names the take: it was saved before the marker could go.
      if (on_disk) audiofile::remove_pending_marker(folder / pending.file, *on_disk);
      continue;
    }
    // Recovered takes are only handed to the caller in the answer; this function doesn't add them
    // to the project.
    if (auto recovered = bring_back(thread, folder, pending))
      opened.recovered.push_back(std::move(*recovered));
  }
  // Has to follow the recovery loop, so that takes just brought back count as held.
  thread.unused_files = scan_take_folder(folder, *thread.project, thread.take_audio);

  // Set before apply_project, so the engine drops the previous project's state before it gets this
  // one.
  thread.mirror.needs_clear = true;
  if (auto applied = apply_project(thread); !applied) {
    // The project is open all the same; the engine is cleared and sent
    // everything at the next application.
    base::log(base::LogLevel::warn, log_target, "the project didn't reach the engine: {}", applied.error());
  }

  opened.project = *thread.project;
  // Each held take is answered with its length in frames, its waveform (empty if none was made)
  // and its channel count, 2 only when there is a right channel.
  for (const auto& [name, audio] : thread.take_audio) {
    const auto waveform = thread.take_waveforms.find(name);
    opened.takes[name] =
        TakePeaks{audio.left ? audio.left->size() : 0,
                  waveform != thread.take_waveforms.end() ? waveform->second : std::vector<float>{},
                  audio.right ? 2u : 1u};
  }
  opened.folder = folder.string();
  opened.unused = unused_summary(thread.unused_files);
  return opened;
}

}  // namespace vantrel::app
