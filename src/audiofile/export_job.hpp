#pragma once
// The export of a mix: the heard tracks rendered through a private engine of
// their own, faster than real time, into a temporary file beside the target
// ("{name}.bouncing"), which is moved onto the target only once complete. The
// live engine and the audio device are never touched.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audiofile/export_writer.hpp"
#include "base/frames.hpp"
#include "base/result.hpp"
#include "engine/track_voice.hpp"

namespace vantrel::audiofile {

struct ExportJob {
  std::vector<std::unique_ptr<engine::TrackVoice>> voices;  // every heard track with a region
  base::Frame from = 0;                                     // first frame of the mix
  base::Frame to = 0;                                       // end of the mix, excluded
  bool tail = false;  // let the effects ring on after `to` (a whole-project export)
};

struct ExportResult {
  std::string path;           // the target
  std::uint64_t frames = 0;   // `to` - `from` plus the kept tail
  std::uint64_t clipped = 0;  // samples of either channel whose magnitude reached 1.0
  float peakDb = -120.0f;     // 20 log10 of the loudest sample, at least 1e-6
};

// Given the fraction done, answers whether the export may go on.
using ReportProgress = std::function<bool(float)>;

// An `ExportResult`; no value when the export was stopped; or the message.
using ExportOutcome = base::Result<std::optional<ExportResult>>;

inline constexpr std::size_t kExportBlock = 1024;
inline constexpr std::uint64_t kProgressEveryBlocks = 64;
inline constexpr std::size_t kMaxTailFrames = 480000;    // 10 s, plus the rest of the last block
inline constexpr std::size_t kTailQuietFrames = 24000;   // 0.5 s of quiet ends the tail
inline constexpr std::size_t kTailKeptAfterLoud = 2400;  // 50 ms kept after the last loud frame
inline constexpr float kTailSilence = 3.16e-5f;          // about -90 dB

// Renders the job into the target. Progress is reported after every 64th block
// of the main render (where a false answer stops the export) and once with 1.0
// when all rendering is over. Every exit but success removes the temporary
// file, a failed move onto the target included.
ExportOutcome run_bounce(ExportJob job, const std::filesystem::path& target, Format format,
                         std::uint32_t bits, const ReportProgress& report_progress);

// The temporary file of an export: the target's name with ".bouncing", in its folder.
std::filesystem::path bouncing_path(const std::filesystem::path& target);

}  // namespace vantrel::audiofile
