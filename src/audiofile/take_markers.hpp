#pragma once
// Take markers and recovery. A take being recorded is not yet part of
// project.json, so a small marker beside it ("Take 3.wav.recording") holds
// what is needed to place it later. A marker found when a project is opened
// stands for a take that may have been cut off: its file is repaired from its
// length and offered back. A marker goes only once a save that names its take
// has reached stable storage, or when the take is given up. This header also
// says where a finished take lies on the timeline.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/frames.hpp"
#include "base/result.hpp"

namespace vantrel::audiofile {

// What a marker records of one take.
struct Pending {
  std::string track;                                         // the id of the track recorded onto
  base::Frame from = 0;                                      // where recording starts on the timeline
  base::Frame latency = 0;                                   // the latency compensation in frames
  std::optional<std::pair<base::Frame, base::Frame>> cycle;  // [from, to] of the loop recorded over

  friend bool operator==(const Pending&, const Pending&) = default;
};

// One unfinished recording found in a folder.
struct PendingTake {
  std::string file;  // the take's file name: the marker's name without ".recording"
  Pending pending;

  friend bool operator==(const PendingTake&, const PendingTake&) = default;
};

// Where a finished take goes on the timeline: one origin per recorded lap
// (the timeline frame of the file's first sample for that lap), and the span
// of the region that shows it.
struct TakeOrigins {
  std::vector<base::Frame> origins;
  base::Frame start = 0;
  base::Frame length = 0;

  friend bool operator==(const TakeOrigins&, const TakeOrigins&) = default;
};

// The take files that a project document on stable storage names: made from
// a save of project.json that was flushed to the disk (the file and its
// folder) before it returned, or from a project.json read back from the disk;
// never from a document that is only in memory.
struct FlushedSave {
  std::set<std::string, std::less<>> take_files;
};

// The marker's path: the take's path with ".recording" appended.
std::filesystem::path pending_marker_path(const std::filesystem::path& take_path);

// The marker's text: one compact JSON object.
std::string pending_to_json(const Pending& pending);
// A marker's text read back: the object (keys in any order, unknown keys
// skipped, `cycle` optional) or an array of exactly four values.
base::Result<Pending> pending_from_json(std::string_view text);

// Writes the marker beside the take, replacing an old one, and flushes it
// and its folder.
// Failure: "couldn't write beside {take path}: {error}".
base::Status write_pending_marker(const std::filesystem::path& take_path, const Pending& pending);

// The markers in a folder that read as a Pending, sorted by take file name in
// byte order; unreadable or malformed markers are skipped and stay.
std::vector<PendingTake> list_pending_takes(const std::filesystem::path& folder);

// One entry of that listing.
std::optional<PendingTake> read_pending_entry(const std::filesystem::path& folder,
                                              const std::filesystem::directory_entry& entry);

// Removes the take's marker when the flushed save names its file; answers
// whether it did (a take it did not name keeps its marker for a later save).
bool remove_pending_marker(const std::filesystem::path& take_path, const FlushedSave& save);

// Removes the marker of a take given up (its file deleted, or it could not be
// brought back). A failure, also a marker that is not there, is ignored.
void give_up_pending_marker(const std::filesystem::path& take_path);

// Brings back a take whose writer never finished: cuts it to whole samples
// and writes the header for the frames its length holds; answers the frames.
base::Result<std::uint64_t> repair_cut_off_take(const std::filesystem::path& take_path);

// Where a take of `frames` frames recorded from `from` with `latency` lies;
// nothing when it has nothing on the timeline. A loop shorter than 1024
// frames counts as none; sums that would overflow give nothing.
std::optional<TakeOrigins> take_origins(std::int64_t frames, base::Frame from, base::Frame latency,
                                        std::optional<std::pair<base::Frame, base::Frame>> cycle);

}  // namespace vantrel::audiofile
