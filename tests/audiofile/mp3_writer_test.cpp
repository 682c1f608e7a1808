/*
 * Checks MP3 export by its results: a two-tone stereo signal is written through the export writer,
 * then ffprobe reports the stream's properties and ffmpeg decodes it for comparison with the
 * input. Both tools run through run(), which hands back their standard output. A second test
 * forces failures when the library is loaded, when the file is opened and while writing, and pins
 * the message of each.
 */
#include "audiofile/mp3_writer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "support/temp_folder.hpp"

namespace vantrel::audiofile {
namespace {

using vantrel::testing::TempFolder;

// Collects what the command prints, with its length, so zero bytes in binary output survive. The
// exit status is not looked at: if the command can't run, the text comes back empty or short and
// the caller's comparison fails.
std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
  std::string out;
  char chunk[4096];
  for (std::size_t n; pipe && (n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) out.append(chunk, n);
  return out;
}

// Together with find_nothing this plays a system loader on which no library can be opened.
void* open_nothing(const char*) { return nullptr; }
void* find_nothing(void*, const char*) { return nullptr; }

TEST(Mp3Writer, FfprobeSeesStereo320kAt48kAndTheExactLength) {
  TempFolder folder;
  const auto path = folder / "mix.mp3";
  // 144517 frames: 125 whole MP3 frames of 1152 samples and 517 more, so an exact length can't
  // come from frame rounding.
  constexpr std::size_t kFrames = 3 * 48000 + 517;
  std::vector<float> left(kFrames), right(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    left[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000.0));
    right[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 660.0 * static_cast<double>(i) / 48000.0));
  }
  auto writer = open_export_writer(path, Format::mp3, 24);
  ASSERT_TRUE(writer) << writer.error();
  for (std::size_t at = 0; at < kFrames; at += 1024) {
    const std::size_t n = std::min<std::size_t>(1024, kFrames - at);
    ASSERT_TRUE((*writer)->write(std::span(left).subspan(at, n), std::span(right).subspan(at, n)));
  }
  ASSERT_TRUE((*writer)->write({}, {}));  // an empty tail block writes nothing
  ASSERT_TRUE((*writer)->finish());

  const std::string probe = run(fmt::format(
      "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,bit_rate "
      "-of default=noprint_wrappers=1 '{}'",
      path.string()));
  EXPECT_EQ(probe, "codec_name=mp3\nsample_rate=48000\nchannels=2\nbit_rate=320000\n");

  const std::string pcm =
      run(fmt::format("ffmpeg -nostdin -v error -i '{}' -f f32le -ac 2 -", path.string()));
  // 144517 stereo frames of two floats make 1156136 bytes. Whole MP3 frames would decode to more,
  // so the file must tell the decoder how much to trim at both ends.
  ASSERT_EQ(pcm.size(), kFrames * 2 * sizeof(float));
  // The decoded sound lines up with what was fed (the encoder's delay is trimmed).
  double error = 0;
  double energy = 0;
  // Leaves out 2000 samples at each end, where the sound starts and stops abruptly. The index 2 *
  // i picks the left channel from the interleaved pairs.
  for (std::size_t i = 2000; i < kFrames - 2000; ++i) {
    float decoded;
    std::memcpy(&decoded, pcm.data() + 2 * i * sizeof(float), sizeof decoded);
    error += (decoded - left[i]) * (decoded - left[i]);
    energy += left[i] * left[i];
  }
  // Strict enough to catch a shift: at 440 Hz a delay of a single sample would already give a
  // ratio of about 0.0033.
  EXPECT_LT(error / energy, 1e-3);
}

TEST(Mp3Writer, FailuresSayWhatWentWrong) {
  TempFolder folder;
  const platform::MediaCodecs none = platform::load_media_codecs({&open_nothing, &find_nothing});
  EXPECT_EQ(open_export_writer(folder / "a.mp3", Format::mp3, 16, none).error(),
            "MP3 needs the LAME MP3 encoder library (Debian package libmp3lame0).");
  // The missing library has to be noticed before the file is created.
  EXPECT_FALSE(std::filesystem::exists(folder / "a.mp3"));
  EXPECT_EQ(open_export_writer(folder / "missing" / "a.mp3", Format::mp3, 16).error(),
            "The MP3 encoder couldn't open the file: No such file or directory");

  // On Linux this device opens normally, but writing to it reports a full disk.
  auto writer = open_export_writer("/dev/full", Format::mp3, 16);
  ASSERT_TRUE(writer);
  // Three seconds at 320 kbit/s are about 120000 bytes, so the error has to surface in write() and
  // not wait for finish().
  const std::vector<float> loud(48000 * 3, 0.5f);
  base::Status outcome = (*writer)->write(loud, loud);
  EXPECT_EQ(outcome.error(), "The MP3 encoder stopped: No space left on device");
}

}  // namespace
}  // namespace vantrel::audiofile
