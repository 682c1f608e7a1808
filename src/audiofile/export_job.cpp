/*
 * Renders a stretch of the project to an audio file, faster or slower than real time, on the
 * calling thread. It gives the job's voices to an engine of its own, pulls blocks from it,
 * measures each one and hands it to the writer, then adds the fading tail if the job wants one.
 * Everything goes to a temporary file that is renamed to the target as the last step, so an export
 * that fails or is cancelled leaves the target as it was.
 */
#include "audiofile/export_job.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <span>
#include <system_error>
#include <thread>

#include "audiofile/take_file.hpp"
#include "engine/audio_status.hpp"
#include "engine/engine.hpp"
#include "engine/engine_messages.hpp"
#include "engine/float_mode.hpp"

namespace vantrel::audiofile {

namespace {

// Removes the temporary file when the export leaves early, unless dismissed.
class TemporaryFileGuard {
 public:
  explicit TemporaryFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  // A copy would remove the same path a second time, even after the original was dismissed.
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
  // Only a file goes: a folder that happens to carry the temporary name stays.
  ~TemporaryFileGuard() {
    if (armed_) (void)::unlink(path_.c_str());
  }
  void dismiss() { armed_ = false; }

 private:
  std::filesystem::path path_;
  bool armed_ = true;
};

// The loudest magnitude and the clipped count of a stretch of samples.
struct Levels {
  // Magnitudes are linear, with 1.0 as full scale. Samples are counted, not frames: a frame at 1.0
  // in both channels adds two to clipped.
  float peak = 0.0f;
  std::uint64_t clipped = 0;

  void scan(std::span<const float> samples) {
    for (float sample : samples) {
      const float a = std::fabs(sample);
      if (a > peak) peak = a;  // a NaN leaves the peak as it is
      if (a >= 1.0f) ++clipped;
    }
  }
};

// A NaN compares false here, so the tail counts it as quiet.
bool loud(float sample) { return std::fabs(sample) > kTailSilence; }

}  // namespace

std::filesystem::path bouncing_path(const std::filesystem::path& target) {
  // "mix.wav" becomes "mix.wav.bouncing" in the same folder, which keeps the final rename within
  // one folder.
  return target.parent_path() / (target.filename().string() + ".bouncing");
}

// There are three outcomes: an error, an empty optional when report_progress answers false, and
// the result.
ExportOutcome run_bounce(ExportJob job, const std::filesystem::path& target, Format format,
                         std::uint32_t bits, const ReportProgress& report_progress) {
  if (job.to <= job.from) return base::fail("There's nothing to export.");
  const std::filesystem::path temporary = bouncing_path(target);

  // Declared before the writer, so the writer has closed its file when the guard removes it.
  TemporaryFileGuard guard(temporary);
  auto opened = open_export_writer(temporary, format, bits, FileCreation::fresh);
  if (!opened) return base::fail(opened.error());
  std::unique_ptr<ExportWriter> writer = std::move(*opened);

  auto made = engine::new_engine(engine::make_export_audio_status());
  std::unique_ptr<engine::Engine> mixer = std::move(made.engine);
  engine::EngineHandle handle = std::move(made.handle);
  handle.rendering_thread = std::this_thread::get_id();  // the export renders its engine itself
  for (auto& voice : job.voices) {
    if (auto sent = engine::send_engine_command(handle, engine::EngineCommand::add_track(std::move(voice)));
        !sent) {
      return base::fail(sent.error());
    }
  }
  if (auto sent = engine::send_engine_command(handle, engine::EngineCommand::play(job.from)); !sent) {
    return base::fail(sent.error());
  }

  // The render sets flush-to-zero; this pool thread gets its own mode back.
  engine::ScopedFloatMode float_mode;
  const std::vector<float> silence(kExportBlock, 0.0f);
  std::vector<float> left(kExportBlock);
  std::vector<float> right(kExportBlock);
  Levels levels;

  const std::uint64_t total = static_cast<std::uint64_t>(job.to) - static_cast<std::uint64_t>(job.from);
  std::uint64_t done = 0;
  std::uint64_t blocks = 0;
  while (done < total) {
    // The last block is cut to what remains: a total of two blocks and 10 frames renders a block,
    // a block and 10.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(total - done, kExportBlock));
    const auto l = std::span(left).first(n);
    const auto r = std::span(right).first(n);
    engine::render(*mixer, std::span(silence).first(n), l, r);
    levels.scan(l);
    levels.scan(r);
    if (auto written = writer->write(l, r); !written) return base::fail(written.error());
    done += n;
    blocks += 1;
    // The callback runs only on every kProgressEveryBlocks-th block, so a cancel takes effect
    // there and not in between. The tail is not part of the fraction.
    if (blocks % kProgressEveryBlocks == 0 &&
        !report_progress(static_cast<float>(done) / static_cast<float>(total))) {
      return std::optional<ExportResult>{};
    }
  }

  std::size_t keep = 0;
  if (job.tail) {
    std::vector<float> tail_left;
    std::vector<float> tail_right;
    std::size_t quiet = 0;
    // Counts frames up to and including the last loud one, so 0 means that none was loud. The tail
    // is held in memory because its length is known only once the quiet has lasted.
    std::size_t last_loud = 0;
    // Whole blocks; the tests between them bound the tail at 469 blocks.
    while (tail_left.size() < kMaxTailFrames && quiet < kTailQuietFrames) {
      engine::render(*mixer, silence, left, right);
      for (std::size_t i = 0; i < kExportBlock; ++i) {
        tail_left.push_back(left[i]);
        tail_right.push_back(right[i]);
        if (loud(left[i]) || loud(right[i])) {
          last_loud = tail_left.size();
          // quiet counts frames in a row, so one loud sample in either channel starts it over.
          quiet = 0;
        } else {
          quiet += 1;
        }
      }
    }
    // With the last loud frame at index 99, last_loud is 100 and kTailKeptAfterLoud more frames
    // are kept. The minimum matters when the loop ended at its length limit, before that many had
    // been rendered.
    keep = last_loud == 0 ? 0 : std::min(last_loud + kTailKeptAfterLoud, tail_left.size());
    const auto l = std::span(tail_left).first(keep);
    const auto r = std::span(tail_right).first(keep);
    levels.scan(l);
    levels.scan(r);
    if (auto written = writer->write(l, r); !written) return base::fail(written.error());
  }

  (void)report_progress(1.0f);
  drain_engine_returns(handle);
  mixer.reset();

  // The file must be finished and the writer gone before the rename, so that the target never
  // names an incomplete file.
  if (auto finished = writer->finish(); !finished) return base::fail(finished.error());
  writer.reset();

  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    return base::fail(fmt::format("couldn't write {}: {}", target.string(), io_error_text(errno)));
  }
  // The temporary name is gone once the rename succeeds. Until then the guard stays armed, so a
  // failed rename removes the file too.
  guard.dismiss();
  ExportResult result;
  result.path = target.string();
  result.frames = total + keep;
  result.clipped = levels.clipped;
  // The floor keeps silence finite: a peak of 0 gives -120 dB, and a peak of 1.0 gives 0 dB.
  result.peakDb = 20.0f * std::log10(std::fmax(levels.peak, 1e-6f));
  return result;
}

}  // namespace vantrel::audiofile
