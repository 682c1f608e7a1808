// VANTREL_BENCH_OWN_MAIN
// The import of a 10-minute 44.1 kHz stereo WAV: decoding, conversion to
// 48000 Hz and saving, each timed, and the peak memory of a whole import,
// beside `sox -r 48000` on the same file.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "audiofile/audio_import.hpp"
#include "support/child_run.hpp"
#include "support/temp_folder.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vantrel::audiofile::convert_channels_scope;
using vantrel::audiofile::decode_audio_file;
using vantrel::audiofile::import_audio_file;
using vantrel::audiofile::save_new_wav_file;
using vantrel::testing::ChildRun;
using vantrel::testing::in_child;

// Wall time, unlike the thread CPU clocks of other benches, so time spent waiting on the disk
// counts too.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  vantrel::testing::TempFolder folder;
  const auto source = folder / "Ten minutes.wav";
  // The single quotes keep the space in the file name from splitting the path in the shell. The
  // sine and the noise fill one channel each; 600 s x 44100 frames x 2 channels x 2 bytes is about
  // 106 MB, the size printed below.
  const std::string make = fmt::format(
      "sox -n -r 44100 -c 2 -b 16 '{}' synth 600 sine 220 pinknoise remix 1 2 gain -6 2>/dev/null",
      source.string());
  // A missing sox also gives a nonzero status here, so the run ends before anything is measured.
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "couldn't make the source with sox\n");
    return 1;
  }
  const auto project = folder / "project";
  std::filesystem::create_directory(project);
  const auto& codecs = vantrel::platform::media_codecs_once();

  // The children run first, while this process holds nothing large: a
  // child's peak counts the pages it inherits.
  const ChildRun whole = in_child([&] { return import_audio_file(source, project, codecs).has_value(); });
  const auto sox_out = folder / "sox.wav";
  const ChildRun sox = in_child([&] {
    ::execlp("sox", "sox", source.c_str(), "-r", "48000", sox_out.c_str(), static_cast<char*>(nullptr));
    // Reached only when sox couldn't be started: a successful exec replaces the child's program
    // and never returns.
    return false;
  });

  // The same work again in this process, one step at a time, since the child gives only a total.
  // Each step takes the result of the one before, so a failure ends the run.
  auto start = Clock::now();
  auto decoded = decode_audio_file(source, codecs);
  const double decode_s = seconds_since(start);
  if (!decoded) {
    std::fprintf(stderr, "%s\n", decoded.error().c_str());
    return 1;
  }
  start = Clock::now();
  auto converted = convert_channels_scope(decoded->channels, decoded->rate);
  const double convert_s = seconds_since(start);
  if (!converted) return 1;
  start = Clock::now();
  auto saved = save_new_wav_file(project, source, *converted);
  const double save_s = seconds_since(start);
  if (!saved) return 1;

  // Must match the 600 s in the sox command. A decode of 0.5 s would print as 1200x real time.
  const double audio_s = 600.0;
  std::printf("import of 10 minutes of 44.1 kHz stereo (16-bit WAV, %.0f MB)\n",
              static_cast<double>(std::filesystem::file_size(source)) / 1e6);
  std::printf("  decode (libsndfile)        %7.3f s  (%6.0fx real time)\n", decode_s, audio_s / decode_s);
  std::printf("  convert to 48 kHz (2 thr.) %7.3f s  (%6.0fx real time)\n", convert_s, audio_s / convert_s);
  std::printf("  save as float WAV          %7.3f s  (%.0f MB)\n", save_s,
              static_cast<double>(std::filesystem::file_size(project / *saved)) / 1e6);
  // A failed child only marks its line; the report still prints in full and the exit code stays 0.
  std::printf("  whole import               %7.3f s, peak memory %.0f MiB%s\n", whole.seconds,
              static_cast<double>(whole.peak_kib) / 1024.0, whole.ok ? "" : " (failed)");
  std::printf("  sox -r 48000               %7.3f s, peak memory %.0f MiB%s\n", sox.seconds,
              static_cast<double>(sox.peak_kib) / 1024.0, sox.ok ? "" : " (failed)");
  // Below 1 the import is the faster: 3 s against sox's 6 s prints 0.50. It means something only
  // if neither line above says failed.
  std::printf("  import time / sox time     %7.2f\n", whole.seconds / sox.seconds);
  return 0;
}
