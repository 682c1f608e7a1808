#pragma once
// The answers of the audio control thread: plain records that the commands
// turn into their JSON replies.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/frames.hpp"
#include "devices/config.hpp"
#include "model/project.hpp"

namespace vantrel::app {

// The device choice of the `start` command.
using SoundConfig = devices::Config;

struct SoundStarted {
  std::string path;                     // the route's name
  std::optional<std::uint64_t> buffer;  // frames a period in use, when the route reports it
  std::optional<float> reported_ms;     // the latency the route reports
};

// A finished take, where it lies on the timeline.
struct RecordedTake {
  std::string track;  // id of the track recorded onto
  std::string file;   // the take file's name in the project folder
  std::uint64_t frames = 0;
  std::vector<float> peaks;  // one per 480 frames, rounded to 4 decimals
  base::Frame start = 0;
  base::Frame length = 0;
  std::vector<base::Frame> origins;  // one per lap

  friend bool operator==(const RecordedTake&, const RecordedTake&) = default;
};

struct TakePeaks {
  std::uint64_t frames = 0;
  std::vector<float> peaks;
  std::uint32_t channels = 1;

  friend bool operator==(const TakePeaks&, const TakePeaks&) = default;
};

inline constexpr std::string_view trash_name = "the Trash";

struct UnusedTakes {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::string bin{trash_name};  // where a clean-up moves them

  friend bool operator==(const UnusedTakes&, const UnusedTakes&) = default;
};

inline constexpr std::uint32_t waveform_peak_frames = 480;

struct OpenedProject {
  model::Project project;
  std::map<std::string, TakePeaks> takes;  // every take held in memory
  std::vector<std::string> missing;        // take files that failed to read
  std::string folder;
  std::uint32_t peak_frames = waveform_peak_frames;
  std::vector<RecordedTake> recovered;  // takes brought back, by file name
  UnusedTakes unused;
};

struct ProjectApplied {
  float latency_ms = 0.0f;                // the monitored chain's delay
  std::optional<std::string> save_error;  // the last failed save, until one succeeds
};

struct ImportedAudio {
  std::string file;
  std::uint64_t frames = 0;
  std::vector<float> peaks;
  std::uint32_t channels = 1;
};

// A take or imported file in memory; clips and the take-samples answer share
// the arrays without copying them.
struct TakeAudio {
  std::shared_ptr<const std::vector<float>> left;  // the left or only channel
  std::shared_ptr<const std::vector<float>> right;
};

struct CleanedUp {
  std::uint64_t files = 0;  // moved to the Trash
  std::uint64_t bytes = 0;
  std::vector<std::string> failed;  // "{file}: {reason}" for each that stayed
  UnusedTakes unused;               // what is left
};

// A decoded file written into a project folder, handed to the thread.
struct DecodedAudio {
  std::string name;                          // the file's name in the folder
  std::vector<std::vector<float>> channels;  // at least one, of equal length
};

}  // namespace vantrel::app
