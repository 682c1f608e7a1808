/*
 * Renders small projects through run_bounce into real files and compares what comes back with
 * values worked out separately. A test describes its backings as Placed values, job_of turns them
 * into engine voices, and expected_at computes the same mix directly from the sample lists.
 * Progress gathers the reported fractions and can ask for a stop at a chosen report. A job owns
 * its voices and is handed over to the run, so a new one is built for each export.
 */
#include "audiofile/export_job.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>

#include "engine/float_mode.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_folder.hpp"

namespace vantrel::audiofile {
namespace {

using engine::Clip;
using engine::ClipList;
using engine::Mix;
using vantrel::testing::TempFolder;

// A stereo backing placed at `start`: left and right sample lists.
struct Placed {
  // Both lists must have the same length: voice_of and expected_at take the length from the left
  // one and use it for the right one too.
  std::vector<float> left, right;
  base::Frame start = 0;
  Mix mix{};
};

std::unique_ptr<engine::TrackVoice> voice_of(std::uint32_t track, const Placed& placed) {
  auto clips = std::make_unique<ClipList>();
  Clip clip;
  // The samples are copied into shared buffers, so the voice doesn't depend on the Placed value
  // staying alive.
  clip.samples = std::make_shared<const std::vector<float>>(placed.left);
  clip.right_samples = std::make_shared<const std::vector<float>>(placed.right);
  clip.start = placed.start;
  // With the offset equal to the start, the first sample sounds at the start frame, which is what
  // expected_at counts on.
  clip.offset = placed.start;
  clip.length = static_cast<base::Frame>(placed.left.size());
  clips->push_back(clip);
  return engine::new_audio_voice(track, std::move(clips), placed.mix);
}

ExportJob job_of(const std::vector<Placed>& project, base::Frame from, base::Frame to, bool tail) {
  ExportJob job;
  for (std::size_t i = 0; i < project.size(); ++i)
    job.voices.push_back(voice_of(static_cast<std::uint32_t>(i), project[i]));
  job.from = from;
  job.to = to;
  job.tail = tail;
  return job;
}

// What the mix must hold at a frame: each placed backing times its gains, clamped.
std::pair<float, float> expected_at(const std::vector<Placed>& project, base::Frame frame) {
  float l = 0.0f, r = 0.0f;
  for (const Placed& p : project) {
    // Position within the backing: for one placed at 20000, frame 21000 reads sample 1000. Frames
    // before its start or past its end add nothing.
    const base::Frame i = frame - p.start;
    if (i < 0 || i >= static_cast<base::Frame>(p.left.size())) continue;
    const engine::Gains g = engine::target_gains(p.mix);
    l += p.left[static_cast<std::size_t>(i)] * g.left;
    r += p.right[static_cast<std::size_t>(i)] * g.right;
  }
  // The clamp comes after the sum, not per backing: 1.5 and -0.8 give 0.7, where clamping first
  // would give 0.2.
  return {std::fmax(std::fmin(l, 1.0f), -1.0f), std::fmax(std::fmin(r, 1.0f), -1.0f)};
}

std::vector<float> tone(std::size_t n, double frequency, double level) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<float>(level * std::sin(2 * M_PI * frequency * i / 48000.0));
  return out;
}

// A known project: a backing from frame 0 and a quieter, panned one from 20000.
std::vector<Placed> known_project() {
  // The second backing sounds from 20000 to 80000, so a render of frames 1000 to 71000 holds a
  // stretch with one backing and a stretch with both.
  return {{tone(100000, 220, 0.5), tone(100000, 330, 0.4), 0, {1.0f, 0.0f, true}},
          {tone(60000, 440, 0.2), tone(60000, 550, 0.2), 20000, {0.8f, 0.5f, true}}};
}

struct Progress {
  std::vector<float> reports;
  std::size_t stop_at = SIZE_MAX;  // the report (counted from 1) that answers false
  // The callback keeps a pointer to this object, which must outlive the run. The report is stored
  // before the count is compared, so stop_at = 1 answers false to the very first one.
  ReportProgress callback() {
    return [this](float fraction) {
      reports.push_back(fraction);
      return reports.size() != stop_at;
    };
  }
};

// Reads a WAV or FLAC file back as 24-bit integers.
std::vector<int> read_ints(const std::filesystem::path& path, SF_INFO& info) {
  // libsndfile wants the format field zeroed before a file is opened for reading.
  info = {};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  // Room for two channels, so this suits stereo files only. Callers compare info.frames before
  // they index the samples.
  std::vector<int> samples(static_cast<std::size_t>(info.frames) * 2);
  sf_readf_int(file, samples.data(), info.frames);
  sf_close(file);
  // libsndfile scales integers to the full 32 bits; dropping the low 8 leaves the 24-bit value.
  // Half of full scale reads as 1073741824 and becomes 4194304.
  for (int& s : samples) s >>= 8;
  return samples;
}

TEST(ExportJob, AKnownProjectRendersTheExpectedSamplesInEveryFormat) {
  TempFolder folder;
  const auto project = known_project();
  constexpr base::Frame kFrom = 1000;
  constexpr base::Frame kTo = kFrom + 70000;
  for (Format format : {Format::wav, Format::flac, Format::mp3}) {
    const auto target = folder / fmt::format("mix.{}", static_cast<int>(format));
    std::ofstream(target) << "an older export";  // replaced
    Progress progress;
    // The render may change how this thread treats floats, so the mode is noted before and
    // compared after.
    const std::uint32_t mode = engine::float_mode();
    const ExportOutcome outcome =
        run_bounce(job_of(project, kFrom, kTo, false), target, format, 24, progress.callback());
    EXPECT_EQ(engine::float_mode(), mode) << "the thread's float mode comes back";
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(outcome->has_value());
    const ExportResult& result = **outcome;
    EXPECT_EQ(result.path, target.string());
    EXPECT_EQ(result.frames, 70000u);
    EXPECT_EQ(result.clipped, 0u);
    // The main render reports after each full block of 65536 frames and once at the end: 70000
    // frames give 65536/70000 and then 1.
    EXPECT_EQ(progress.reports, (std::vector<float>{65536.0f / 70000.0f, 1.0f}));
    EXPECT_FALSE(std::filesystem::exists(bouncing_path(target)));

    float peak = 0;
    // The peak is taken over both channels of the exported range only, not of the whole project.
    for (base::Frame f = kFrom; f < kTo; ++f) {
      const auto [l, r] = expected_at(project, f);
      peak = std::fmax(peak, std::fmax(std::fabs(l), std::fabs(r)));
    }
    EXPECT_NEAR(result.peakDb, 20 * std::log10(peak), 1e-4);

    if (format == Format::mp3) {
      // MP3 is lossy, so only the length is compared: ffmpeg decodes to 16-bit stereo and wc
      // counts the bytes, 4 per frame, 280000 in all. The test needs ffmpeg on the path.
      std::unique_ptr<FILE, int (*)(FILE*)> pipe(
          ::popen(fmt::format("ffmpeg -nostdin -v error -i '{}' -f s16le -ac 2 - | wc -c", target.string())
                      .c_str(),
                  "r"),
          &::pclose);
      unsigned long long bytes = 0;
      ASSERT_EQ(std::fscanf(pipe.get(), "%llu", &bytes), 1);
      EXPECT_EQ(bytes, 70000u * 4);
      continue;
    }
    SF_INFO info;
    const std::vector<int> samples = read_ints(target, info);
    ASSERT_EQ(info.frames, 70000);
    EXPECT_EQ(info.samplerate, 48000);
    for (base::Frame f = kFrom; f < kTo; ++f) {
      const auto [l, r] = expected_at(project, f);
      // The file starts at kFrom, so frame 1000 of the project is frame 0 of the file.
      const std::size_t i = static_cast<std::size_t>(f - kFrom);
      // 8388608 is 2 to the 23rd, full scale in 24 bits. One step of tolerance allows for a
      // different rounding.
      ASSERT_NEAR(samples[2 * i], std::round(l * 8388608.0), 1.0) << f;
      ASSERT_NEAR(samples[2 * i + 1], std::round(r * 8388608.0), 1.0) << f;
    }
  }
}

TEST(ExportJob, ProgressAndStopFollowTheBlocks) {
  TempFolder folder;
  const auto target = folder / "mix.wav";
  struct Case {
    base::Frame length;
    std::size_t stop_at;
    bool tail;
    std::size_t reports;
    float last;
    bool stopped;
  };
  // A single frame fills no block and gives just the closing report. Exactly 65536 frames give
  // two, one for the full block and one at the end. A stop at the first of 131077 frames' reports
  // leaves the last fraction at 65536/131077.
  const Case cases[] = {
      {1, SIZE_MAX, false, 1, 1.0f, false},
      {65536, SIZE_MAX, false, 2, 1.0f, false},
      {65536 * 2 + 5, 1, false, 1, 65536.0f / 131077.0f, true},
      {65536 * 2 + 5, 2, false, 2, 131072.0f / 131077.0f, true},
      // A stop asked for once the main render is over is not looked at.
      {1000, 1, true, 1, 1.0f, false},
  };
  for (const Case& c : cases) {
    Progress progress;
    progress.stop_at = c.stop_at;
    const ExportOutcome outcome = run_bounce(job_of(known_project(), 0, c.length, c.tail), target,
                                             Format::wav, 16, progress.callback());
    // A stopped export is no error: the outcome holds a value, and the optional inside it is
    // empty.
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->has_value(), !c.stopped) << c.length;
    ASSERT_EQ(progress.reports.size(), c.reports) << c.length;
    EXPECT_EQ(progress.reports.back(), c.last) << c.length;
    EXPECT_EQ(std::filesystem::exists(target), !c.stopped) << c.length;
    EXPECT_FALSE(std::filesystem::exists(bouncing_path(target))) << c.length;
    // Clears the way for the next case, whose check for the target must not see this one's file.
    // After a stop there is nothing to remove, which is no error.
    std::filesystem::remove(target);
  }
}

TEST(ExportJob, TheTailKeepsWhatRingsOnAndNoMore) {
  TempFolder folder;
  const auto target = folder / "mix.wav";
  constexpr base::Frame kTo = 5000;
  // The engine multiplies by this gain, and rounding can put kTailSilence / gain on either side of
  // the limit. The search therefore steps down one float at a time until the output is no longer
  // loud, then up to the first that is.
  const float gain = engine::target_gains(Mix{1.0f, -1.0f, true}).left;
  // The quietest source sample whose output is loud, and the one below it.
  float loud_source = kTailSilence / gain;
  while (loud_source * gain > kTailSilence) loud_source = std::nextafter(loud_source, 0.0f);
  while (!(loud_source * gain > kTailSilence)) loud_source = std::nextafter(loud_source, 1.0f);
  // One float lower, its output is at the limit or under it and must count as silence.
  const float quiet_source = std::nextafter(loud_source, 0.0f);

  // A backing hard left (the right channel silent) whose sound goes on past the end.
  const auto ringing = [&](std::size_t loud_after_end, float level, std::size_t length_after_end) {
    std::vector<float> left(static_cast<std::size_t>(kTo) + length_after_end, 0.0f);
    // The level holds through the end of the range and for loud_after_end frames more; the rest of
    // the backing stays at zero.
    for (std::size_t i = 0; i < static_cast<std::size_t>(kTo) + loud_after_end; ++i) left[i] = level;
    return Placed{left, std::vector<float>(left.size(), 0.0f), 0, {1.0f, -1.0f, true}};
  };
  struct Case {
    const char* what;
    Placed placed;
    bool tail;
    std::uint64_t frames;
  };
  // A tail lasts to its last loud frame plus 2400 frames (50 ms at 48 kHz), so 3000 loud frames
  // add 5400. It is cut at 469 * 1024 = 480256 frames, a little over 10 seconds: loudness up to
  // 480255 leaves no room for the 2400. A tail with nothing loud in it adds no frames at all.
  const Case cases[] = {
      {"cycle export, cut at the end", ringing(3000, 0.5f, 20000), false, kTo},
      {"silent tail", ringing(0, 0.5f, 0), true, kTo},
      {"3000 loud frames", ringing(3000, 0.5f, 20000), true, kTo + 3000 + 2400},
      {"loud ends just before the cap", ringing(480255, 0.5f, 600000), true, kTo + 469 * 1024},
      {"never silent", ringing(600000, 0.5f, 600000), true, kTo + 469 * 1024},
      {"just above the silence level", ringing(100, loud_source, 1000), true, kTo + 100 + 2400},
      {"exactly the silence level or below", ringing(100, quiet_source, 1000), true, kTo},
  };
  for (const Case& c : cases) {
    Progress progress;
    const ExportOutcome outcome =
        run_bounce(job_of({c.placed}, 0, kTo, c.tail), target, Format::wav, 24, progress.callback());
    ASSERT_TRUE(outcome && outcome->has_value()) << c.what;
    EXPECT_EQ((*outcome)->frames, c.frames) << c.what;
    SF_INFO info;
    const std::vector<int> samples = read_ints(target, info);
    // The file itself must hold the count that the result reports.
    EXPECT_EQ(static_cast<std::uint64_t>(info.frames), c.frames) << c.what;
  }
}

TEST(ExportJob, PeakAndClippedCountBothChannels) {
  TempFolder folder;
  const auto target = folder / "mix.flac";
  struct Case {
    std::vector<Placed> project;
    std::uint64_t clipped;
    float peak_db;
  };
  // Silence reports -120 dB, a floor in place of the logarithm of zero. The clipped count is per
  // sample, not per frame: 300 frames on two channels make 600.
  const Case cases[] = {
      {{}, 0, -120.0f},
      {{{std::vector<float>(300, 0.0f), std::vector<float>(300, 0.0f), 0, {}}}, 0, -120.0f},
      // Over full scale on both channels: the engine clamps to 1.0, which counts.
      {{{std::vector<float>(300, 2.0f), std::vector<float>(300, -2.0f), 0, {}}}, 600, 0.0f},
  };
  for (const Case& c : cases) {
    Progress progress;
    const ExportOutcome outcome =
        run_bounce(job_of(c.project, 0, 1000, true), target, Format::flac, 16, progress.callback());
    ASSERT_TRUE(outcome && outcome->has_value());
    EXPECT_EQ((*outcome)->clipped, c.clipped);
    EXPECT_EQ((*outcome)->peakDb, c.peak_db);
    EXPECT_EQ((*outcome)->frames, 1000u);
  }
}

TEST(ExportJob, FailuresAndWhatTheyLeaveBehind) {
  TempFolder folder;
  Progress progress;
  const auto target = folder / "mix.wav";

  // An empty range is refused before anything is created, so the folder stays empty.
  EXPECT_EQ(run_bounce(job_of(known_project(), 500, 500, false), target, Format::wav, 16, progress.callback())
                .error(),
            "There's nothing to export.");
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

  // The temporary file is opened first, so the message names its path and not the target's.
  const auto nowhere = folder / "missing" / "mix.flac";
  EXPECT_EQ(run_bounce(job_of(known_project(), 0, 500, false), nowhere, Format::flac, 16, progress.callback())
                .error(),
            fmt::format("couldn't write {}: No such file or directory", bouncing_path(nowhere).string()));

  // A folder at the temporary name is no export's file: it fails the export and stays.
  const auto blocked = folder / "blocked.wav";
  std::filesystem::create_directory(bouncing_path(blocked));
  EXPECT_EQ(run_bounce(job_of(known_project(), 0, 500, false), blocked, Format::wav, 16, progress.callback())
                .error(),
            fmt::format("couldn't write {}: Is a directory", bouncing_path(blocked).string()));
  EXPECT_TRUE(std::filesystem::is_directory(bouncing_path(blocked)));

  // A folder in the target's place: the move fails, the finished file goes
  // and the folder stays.
  const auto occupied = folder / "occupied.wav";
  // The inner folder gives the occupied place some content, so the test can see that it survives.
  std::filesystem::create_directories(occupied / "inside");
  EXPECT_EQ(run_bounce(job_of(known_project(), 0, 500, false), occupied, Format::wav, 16, progress.callback())
                .error(),
            fmt::format("couldn't write {}: Is a directory", occupied.string()));
  // symlink_status looks at the name itself, so a link left there would count as well, even one
  // that leads nowhere.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(bouncing_path(occupied))));
  EXPECT_TRUE(std::filesystem::is_directory(occupied / "inside"));
}

TEST(ExportJob, ALinkPlantedAtTheTemporaryNameIsNeverFollowed) {
  TempFolder folder;
  Progress progress;
  const auto victim = folder / "victim";
  testing::write_file(victim, "keep me");
  for (Format format : {Format::wav, Format::flac}) {
    const auto target = folder / (format == Format::wav ? "mix.wav" : "mix.flac");
    // Opening the temporary name in the ordinary way would follow this link and overwrite the file
    // it points to.
    std::filesystem::create_symlink(victim, bouncing_path(target));
    const auto exported =
        run_bounce(job_of(known_project(), 0, 500, false), target, format, 16, progress.callback());
    ASSERT_TRUE(exported.has_value()) << exported.error();
    EXPECT_EQ(testing::file_text(victim), "keep me");
    // Without symlink_status a link moved into the target's place would pass, since the file
    // behind it is a regular one.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target)));
  }
}

}  // namespace
}  // namespace vantrel::audiofile
