/*
 * Checks how LAME and FFmpeg are loaded at run time, and how FFmpeg turns files into float
 * channels. The loading tests pass in a loader whose functions fail on purpose, which shows each
 * absence without uninstalling anything. The decoding tests make their input with the ffmpeg
 * program, decode it with the codecs loaded once for the process, and compare levels, lengths and
 * the exact error texts.
 */
#include "platform/media_codecs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "support/ffmpeg_fixtures.hpp"
#include "support/levels.hpp"
#include "support/temp_folder.hpp"

namespace vantrel::platform {
namespace {

using vantrel::testing::TempFolder;

using testing::ffmpeg_tone;
using testing::make_with_ffmpeg;
using testing::rms;

// Stands for a machine with neither library: every open fails.
void* open_nothing(const char*) { return nullptr; }
// Fails for one library by a part of its file name, whatever its version suffix, and passes the
// others on to the real loader.
void* open_all_but_lame(const char* soname) {
  return std::strstr(soname, "mp3lame") != nullptr ? nullptr : system_library_loader().open(soname);
}
void* open_all_but_avcodec(const char* soname) {
  return std::strstr(soname, "avcodec") != nullptr ? nullptr : system_library_loader().open(soname);
}
// Stands for libraries that open but lack the functions needed, which must count as absent too.
void* find_no_symbol(void*, const char*) { return nullptr; }
void* find_symbol(void* library, const char* name) { return system_library_loader().symbol(library, name); }

// The two pointers are judged apart: a missing LAME must not take FFmpeg away, nor the other way
// round. The rows that expect a library need it installed on the machine that runs the tests.
TEST(MediaCodecs, EachLibraryIsPresentOrAbsentOnItsOwn) {
  struct Case {
    const char* what;
    LibraryLoader loader;
    bool lame;
    bool ffmpeg;
  };
  const Case cases[] = {
      {"everything", system_library_loader(), true, true},
      {"nothing opens", {&open_nothing, &find_symbol}, false, false},
      {"no LAME", {&open_all_but_lame, &find_symbol}, false, true},
      {"no libavcodec", {&open_all_but_avcodec, &find_symbol}, true, false},
      {"no entry points", {system_library_loader().open, &find_no_symbol}, false, false},
  };
  for (const Case& c : cases) {
    const MediaCodecs codecs = load_media_codecs(c.loader);
    EXPECT_EQ(codecs.lame != nullptr, c.lame) << c.what;
    EXPECT_EQ(codecs.ffmpeg != nullptr, c.ffmpeg) << c.what;
  }
  EXPECT_NE(media_codecs_once().lame, nullptr);
  // The same address twice means that the codecs are loaded once and shared, not loaded anew by
  // each call.
  EXPECT_EQ(&media_codecs_once(), &media_codecs_once());
}

TEST(MediaCodecs, AbsentLibrariesSayWhatToInstall) {
  const MediaCodecs none = load_media_codecs({&open_nothing, &find_symbol});
  EXPECT_EQ(require_lame(none).error(),
            "MP3 needs the LAME MP3 encoder library (Debian package libmp3lame0).");
  // The file doesn't exist either, yet the error names the packages: the check for the libraries
  // comes before the file is opened.
  EXPECT_EQ(decode_with_ffmpeg(none, "song.m4a", "/nonexistent/song.m4a").error(),
            "M4A needs the FFmpeg decoding libraries (Debian packages libavformat59 and libavcodec59).");
}

TEST(MediaCodecs, DecodesCompressedAudioToFloatChannelsAtTheFileRate) {
  struct Case {
    const char* name;
    int rate;
    int channels;
    // The number of channels the result must have. It differs from the file's count only for
    // surround, where six channels come down to two.
    std::size_t kept;
  };
  // A colon in the name must not be taken for a protocol.
  const Case cases[] = {{"a:b.m4a", 44100, 2, 2}, {"mono.aac", 48000, 1, 1}, {"surround.mp4", 48000, 6, 2}};
  TempFolder folder;
  for (const Case& c : cases) {
    const auto path = folder / c.name;
    make_with_ffmpeg(ffmpeg_tone(c.rate, c.channels, 1.0), "-c:a aac -b:a 192k", path);
    const auto decoded = decode_with_ffmpeg(media_codecs_once(), c.name, path);
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    EXPECT_EQ(decoded->rate, static_cast<std::uint32_t>(c.rate)) << c.name;
    ASSERT_EQ(decoded->channels.size(), c.kept) << c.name;
    const auto& first = decoded->channels[0];
    // Channels of unequal length would make a caller that walks them side by side run past the end
    // of the shorter one.
    for (const auto& channel : decoded->channels) EXPECT_EQ(channel.size(), first.size()) << c.name;
    // AAC frames are 1024 samples; a raw stream carries its encoder delay too.
    EXPECT_NEAR(static_cast<double>(first.size()), c.rate, 3 * 1024.0) << c.name;
    // A sine's RMS is its peak divided by the square root of 2, so a peak of 0.5 gives about
    // 0.354.
    EXPECT_NEAR(rms(first), 0.5 / std::sqrt(2.0), 0.03) << c.name;
    if (c.kept == 2) {
      // The second channel is at half the level, about 0.177. The tolerance of 0.03 is far below
      // that gap, so swapped or mixed channels fail.
      EXPECT_NEAR(rms(decoded->channels[1]), 0.25 / std::sqrt(2.0), 0.03) << c.name;
    }
  }
}

TEST(MediaCodecs, RefusesWhatItMustNotRead) {
  TempFolder folder;
  {
    std::ofstream(folder / "notes.m4a") << "not audio at all";
    // A playlist would make FFmpeg fetch other files; its format is not on the list.
    std::ofstream(folder / "list.m3u8") << "#EXTM3U\n#EXTINF:1,\nhttp://127.0.0.1:9/a.aac\n";
  }
  // One hertz below the 8000 Hz that the longest-file test decodes without complaint.
  make_with_ffmpeg(ffmpeg_tone(7999, 1, 0.5), "-c:a pcm_s16le", folder / "low.wav");
  // Holds a picture stream and no sound, so FFmpeg can open the file but finds no audio in it.
  make_with_ffmpeg("-f lavfi -i \"testsrc=duration=1:size=64x64:rate=10\"", "-c:v mpeg4",
                   folder / "video.mp4");
  // Streams whose shape changes half way: raw AAC and MP3 files joined end to end.
  make_with_ffmpeg(ffmpeg_tone(48000, 1, 0.5), "-c:a aac", folder / "mono.aac");
  make_with_ffmpeg(ffmpeg_tone(48000, 2, 0.5), "-c:a aac", folder / "stereo.aac");
  make_with_ffmpeg(ffmpeg_tone(44100, 2, 0.5), "-c:a libmp3lame", folder / "44k.mp3");
  make_with_ffmpeg(ffmpeg_tone(48000, 2, 0.5), "-c:a libmp3lame", folder / "48k.mp3");
  // Joining with cat works for these formats because each AAC or MP3 frame has a header of its
  // own; the decoder reads on and meets the new shape in mid-stream.
  const auto join = [&](const char* a, const char* b, const char* out) {
    const std::string command = fmt::format("cat '{}' '{}' > '{}'", (folder / a).string(),
                                            (folder / b).string(), (folder / out).string());
    ASSERT_EQ(std::system(command.c_str()), 0);
  };
  join("mono.aac", "stereo.aac", "channels.aac");
  join("44k.mp3", "48k.mp3", "rates.mp3");

  struct Case {
    const char* name;
    std::string message;
  };
  const Case cases[] = {
      {"notes.m4a", "notes.m4a couldn't be read by FFmpeg: Invalid data found when processing input"},
      {"list.m3u8", "list.m3u8 couldn't be read by FFmpeg: Invalid data found when processing input"},
      {"low.wav", "low.wav isn't an audio file this app can read."},
      {"video.mp4", "video.mp4 isn't an audio file this app can read."},
      {"missing.m4a", "missing.m4a couldn't be read by FFmpeg: No such file or directory"},
      {"channels.aac", "channels.aac changes its channel count part way through."},
      {"rates.mp3", "rates.mp3 changes its sample rate part way through."},
  };
  for (const Case& c : cases) {
    // The message must start with the display name passed in, not with the path on disk.
    EXPECT_EQ(decode_with_ffmpeg(media_codecs_once(), c.name, folder / c.name).error(), c.message);
  }
}

TEST(MediaCodecs, TwentyMinutesAreTheLongestAccepted) {
  TempFolder folder;
  const auto exact = folder / "exact.wav";
  const auto longer = folder / "longer.wav";
  const auto much_longer = folder / "much longer.wav";
  // pcm_u8 is a codec this path converts itself; 8000 Hz keeps the files small.
  make_with_ffmpeg("-f lavfi -i \"anoisesrc=sample_rate=8000:amplitude=0.5\"", "-t 1200 -c:a pcm_u8", exact);
  // One sample at 8000 Hz lasts 0.000125 seconds, so this file is a single sample over the limit,
  // while the exact one has 8000 × 1200 = 9,600,000 samples and must pass.
  make_with_ffmpeg("-f lavfi -i \"anoisesrc=sample_rate=8000:amplitude=0.5\"", "-t 1200.000125 -c:a pcm_u8",
                   longer);
  make_with_ffmpeg("-f lavfi -i \"anoisesrc=sample_rate=8000:amplitude=0.5\"", "-t 1300 -c:a pcm_u8",
                   much_longer);

  const auto decoded = decode_with_ffmpeg(media_codecs_once(), "exact.wav", exact);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->channels[0].size(), 8000u * 1200u);
  EXPECT_EQ(decode_with_ffmpeg(media_codecs_once(), "longer.wav", longer).error(),
            "longer.wav is longer than 20 minutes.");
  EXPECT_EQ(decode_with_ffmpeg(media_codecs_once(), "much longer.wav", much_longer).error(),
            "much longer.wav is longer than 20 minutes.");
}

}  // namespace
}  // namespace vantrel::platform
