/*
 * Checks the import of sound files into a project: decoding, the limits on what is accepted, the
 * error texts, and the naming and saving of the resulting WAV. Fixtures are made on the spot with
 * ffmpeg, sox, libsndfile or hand-set bytes, so those tools must be there. decode_audio_file()
 * keeps the source's rate and takes the codecs as an argument, which lets a test take FFmpeg away;
 * import_audio_file() goes on to 48 kHz and saves under a free name. libsndfile reads what it can,
 * and FFmpeg is the fallback.
 */
#include "audiofile/audio_import.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <tuple>

#include "support/ffmpeg_fixtures.hpp"
#include "support/levels.hpp"
#include "support/temp_folder.hpp"
#include "wav_bytes.hpp"

namespace vantrel::audiofile {
namespace {

using testing::TempFolder;

const std::string unreadable = " isn't an audio file this app can read (WAV, AIFF, FLAC, MP3, OGG or M4A).";

// ASSERT_EQ returns from this helper only; the calling test goes on with the failure recorded. The
// command goes through the shell, so callers quote their paths.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Makes a fixture with the ffmpeg tool from the shared test tone.
void make_tone(const std::filesystem::path& out, int rate, int channels, double seconds,
               const std::string& options = "") {
  testing::make_with_ffmpeg(testing::ffmpeg_tone(rate, channels, seconds), options, out);
}

// A 16-bit WAV written through libsndfile, channel c holding the constant (c + 1) / 10.
void make_constant_wav(const std::filesystem::path& out, int rate, int channels, sf_count_t frames) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(out.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // One block of whole interleaved frames serves for each write, as the pattern starts again at
  // every frame: six channels hold 0.1 to 0.6. With frames at 0 the loop never runs and the file
  // has no sound.
  std::vector<float> block(4096 * channels);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i % channels + 1) / 10.0f;
  for (sf_count_t done = 0; done < frames;) {
    const sf_count_t n = std::min<sf_count_t>(4096, frames - done);
    ASSERT_EQ(sf_writef_float(file, block.data(), n), n);
    done += n;
  }
  sf_close(file);
}

using testing::rms;

platform::MediaCodecs without_ffmpeg() {
  // A copy, so the shared codecs keep FFmpeg for the other tests.
  platform::MediaCodecs codecs = platform::media_codecs_once();
  codecs.ffmpeg = nullptr;
  return codecs;
}

TEST(AudioImport, ReadsEveryFormatAtEveryRateIntoTwoChannelsAt48k) {
  struct Case {
    std::string file;
    int rate, channels;
    std::string options;
    bool exact_length;  // lossy codecs may add or drop an encoder's delay
  };
  // The rates 8000 and 384000 are the ends of the accepted range; the refusal test goes one step
  // beyond each. An ending needn't tell the content: in Ogg inside.mp3, -f ogg picks the
  // container.
  const Case cases[] = {
      {"Wave.wav", 44100, 2, "", true},
      {"Aiff.aiff", 22050, 2, "", true},
      {"Flac.flac", 96000, 1, "", true},
      {"Mp3.mp3", 44100, 2, "", false},
      {"Vorbis.ogg", 32000, 1, "-c:a libvorbis", false},
      {"Mp4.m4a", 44100, 2, "-c:a aac", false},
      {"Adts.aac", 48000, 1, "-c:a aac", false},
      {"Ogg inside.mp3", 44100, 2, "-c:a libvorbis -f ogg", false},
      // Containers libsndfile knows around codecs it doesn't: FFmpeg reads them.
      {"G722.wav", 16000, 1, "-c:a g722", false},
      {"Alac.caf", 44100, 2, "-c:a alac", false},
      {"Flac in Ogg.oga", 44100, 2, "-c:a flac -f ogg", false},
      {"Low.wav", 8000, 1, "", true},
      {"High.wav", 384000, 2, "", true},
      {"Surround.wav", 48000, 6, "", true},
  };
  // Two folders, because an import picks a free name: beside its source Wave.wav, the result would
  // become Wave 2.wav.
  TempFolder sources;
  TempFolder project;
  const double seconds = 0.5;
  for (const auto& c : cases) {
    const auto source = sources / c.file;
    make_tone(source, c.rate, c.channels, seconds, c.options);
    const auto imported = import_audio_file(source, project.path());
    ASSERT_TRUE(imported) << c.file << ": " << imported.error();
    EXPECT_EQ(imported->file, source.stem().string() + ".wav");
    const auto& channels = imported->channels;
    ASSERT_EQ(channels.size(), std::min(c.channels, 2)) << c.file;
    if (c.exact_length) {
      // Half a second at 48 kHz whatever the source's rate: 11025 frames at 22050 Hz become 24000.
      // The lossy tolerance of 3000 frames is 62.5 ms.
      EXPECT_EQ(channels[0].size(), 24000u) << c.file;
    } else {
      EXPECT_NEAR(static_cast<double>(channels[0].size()), 24000.0, 3000.0) << c.file;
    }
    // A sine's RMS is its peak over the square root of 2, so peaks of 0.5 and 0.25 give about
    // 0.354 and 0.177. The different levels would show swapped or mixed channels.
    EXPECT_NEAR(rms(channels[0]), 0.5 / std::sqrt(2.0), 0.03) << c.file;
    if (channels.size() == 2) {
      EXPECT_NEAR(rms(channels[1]), 0.25 / std::sqrt(2.0), 0.02) << c.file;
    }
    // Exact equality: saving must not round the samples that the import returns.
    EXPECT_EQ(read_take_file(project / imported->file).value(), channels) << c.file;
  }
}

TEST(AudioImport, KeepsTheFirstTwoChannelsUnchangedAt48k) {
  TempFolder folder;
  const auto source = folder / "Six.wav";
  make_constant_wav(source, 48000, 6, 1000);
  const auto decoded = decode_audio_file(source, platform::media_codecs_once());
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->rate, 48000u);
  ASSERT_EQ(decoded->channels.size(), 2u);
  for (std::size_t c = 0; c < 2; ++c) {
    ASSERT_EQ(decoded->channels[c].size(), 1000u);
    // The 16-bit file rounds 0.1 to a step of 1/32768, well inside 1e-4. Mixing in the other four
    // channels would give another level, and the next comparison lets no sample differ from the
    // first.
    EXPECT_NEAR(decoded->channels[c][0], 0.1 * static_cast<double>(c + 1), 1e-4);
    EXPECT_EQ(decoded->channels[c], std::vector<float>(1000, decoded->channels[c][0]));
  }
}

TEST(AudioImport, RefusesWhatItCannotReadWithItsMessage) {
  TempFolder folder;
  const auto path = [&](const std::string& name) { return folder / name; };
  make_constant_wav(path("Fast.wav"), 384001, 1, 100);
  make_constant_wav(path("Slow.wav"), 7999, 1, 100);
  // WAV content under an M4A ending: libsndfile's way refuses the rate and the ending sends the
  // file on to FFmpeg, so its message lacks the list of formats.
  make_constant_wav(path("Fast.m4a"), 384001, 1, 100);
  make_constant_wav(path("Empty.wav"), 48000, 1, 0);
  // Hand-built headers: one channel at rate 0, then no channel at 48000 Hz, each with 4 bytes of
  // data.
  testing::riff_start().fmt(1, 1, 0, 16).text("data").u32(4).zeros(4).save(path("Rate 0.wav"));
  testing::riff_start().fmt(1, 0, 48000, 16).text("data").u32(4).zeros(4).save(path("No channels.wav"));
  std::filesystem::create_directory(path("Folder.wav"));
  std::ofstream(path("Noise.flac")) << std::string(5000, '\x5a');
  std::ofstream(path("Nothing.ogg"));
  make_tone(path("Broken.m4a"), 44100, 1, 0.5, "-c:a aac");
  // Keeps the file's opening, by which it is still taken for M4A, and drops the rest.
  std::filesystem::resize_file(path("Broken.m4a"), 300);

  const std::pair<std::string, std::string> cases[] = {
      {"Fast.wav", "Fast.wav" + unreadable},
      {"Slow.wav", "Slow.wav" + unreadable},
      {"Noise.flac", "Noise.flac" + unreadable},
      {"Nothing.ogg", "Nothing.ogg" + unreadable},
      {"Empty.wav", "Empty.wav has no sound in it."},
      {"Missing.wav", "Couldn't open Missing.wav: No such file or directory"},
      {"Folder.wav", "Couldn't open Folder.wav: Is a directory"},
      // A header that declares no rate, or no channel.
      {"Rate 0.wav", "Rate 0.wav" + unreadable},
      {"No channels.wav", "No channels.wav has no sound in it."},
      // The extensions that FFmpeg reads are tried there when libsndfile won't.
      {"Fast.m4a", "Fast.m4a isn't an audio file this app can read."},
  };
  for (const auto& [name, message] : cases) {
    const auto imported = import_audio_file(path(name), folder / "project");
    ASSERT_FALSE(imported) << name;
    EXPECT_EQ(imported.error(), message);
  }
  // What libsndfile knows the shape of but can't read goes to FFmpeg, which
  // says why.
  EXPECT_THAT(import_audio_file(path("Broken.m4a"), folder / "project").error(),
              ::testing::StartsWith("Broken.m4a couldn't be read by FFmpeg: "));
  EXPECT_FALSE(std::filesystem::exists(folder / "project")) << "a failed import leaves nothing";

  EXPECT_EQ(decode_audio_file(path("Rate 0.wav"), without_ffmpeg()).error(), "Rate 0.wav" + unreadable);
  const auto no_ffmpeg = decode_audio_file(path("Broken.m4a"), without_ffmpeg());
  EXPECT_EQ(no_ffmpeg.error(),
            "M4A needs the FFmpeg decoding libraries (Debian packages libavformat59 and libavcodec59).");
}

TEST(AudioImport, TwentyMinutesOfDecodedSoundAreTheLongest) {
  TempFolder folder;
  // 1200 seconds at 8000 Hz, the lowest accepted rate, which keeps the files small: 9,600,000
  // frames pass and one more is refused.
  const sf_count_t cap = 8000 * 1200;
  make_constant_wav(folder / "Exact.wav", 8000, 1, cap);
  make_constant_wav(folder / "Over.wav", 8000, 1, cap + 1);
  const auto exact = decode_audio_file(folder / "Exact.wav", platform::media_codecs_once());
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->channels[0].size(), static_cast<std::size_t>(cap));
  EXPECT_EQ(decode_audio_file(folder / "Over.wav", platform::media_codecs_once()).error(),
            "Over.wav is longer than 20 minutes.");

  // A second of FLAC whose stream header claims an hour: the length declared
  // is no reason to refuse it.
  const auto claims = folder / "Claims an hour.flac";
  {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(claims.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const std::vector<float> second(44100, 0.25f);
    ASSERT_EQ(sf_writef_float(file, second.data(), 44100), 44100);
    sf_close(file);
  }
  {
    // The total sample count: the low 36 bits of the big-endian word at byte 18.
    std::fstream file(claims, std::ios::in | std::ios::out | std::ios::binary);
    std::uint8_t word[8];
    file.seekg(18);
    file.read(reinterpret_cast<char*>(word), 8);
    std::uint64_t value = 0;
    for (std::uint8_t b : word) value = value << 8 | b;
    // Only the sample count changes, to 44100 * 3600 = 158,760,000, which fits in 36 bits. The
    // upper 28 bits hold the rate, channel count and sample size and must stay, or the header
    // would no longer fit the frames.
    value = (value & ~((std::uint64_t{1} << 36) - 1)) | std::uint64_t{44100} * 3600;
    for (int i = 7; i >= 0; --i, value >>= 8) word[i] = static_cast<std::uint8_t>(value & 0xff);
    // An fstream needs a seek between reading and writing; this one also goes back to the bytes
    // just read.
    file.seekp(18);
    file.write(reinterpret_cast<const char*>(word), 8);
  }
  for (const auto& codecs : {platform::media_codecs_once(), without_ffmpeg()}) {
    const auto decoded = decode_audio_file(claims, codecs);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->channels[0].size(), 44100u);
  }
}

TEST(AudioImport, AStreamThatChangesPartWayThroughIsRefused) {
  TempFolder folder;
  // Leaves bare MPEG frames to join. A Xing frame would state the length of the first part alone,
  // and an ID3v2 tag would sit at the join.
  const std::string plain_mp3 = "-write_xing 0 -id3v2_version 0";
  make_tone(folder / "mono.ogg", 44100, 1, 1, "-c:a libvorbis");
  make_tone(folder / "stereo.ogg", 44100, 2, 1, "-c:a libvorbis");
  make_tone(folder / "slow.ogg", 22050, 1, 1, "-c:a libvorbis");
  make_tone(folder / "mono.mp3", 44100, 1, 1, plain_mp3);
  make_tone(folder / "stereo.mp3", 44100, 2, 1, plain_mp3);
  make_tone(folder / "slow.mp3", 22050, 1, 1, plain_mp3);
  // Joins the raw bytes. The joined names contain spaces, hence the quotes, and still end in the
  // second file's extension.
  const auto join = [&](const std::string& a, const std::string& b, const std::string& out) {
    run(fmt::format("cat '{}' '{}' > '{}'", (folder / a).string(), (folder / b).string(),
                    (folder / out).string()));
  };
  // libsndfile reads the first link of a chained Ogg file, or the MP3 frames
  // before the change, and stops there without a word.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"mono.ogg", "stereo.ogg", "changes its channel count part way through."},
      {"mono.ogg", "slow.ogg", "changes its sample rate part way through."},
      {"mono.mp3", "stereo.mp3", "changes its channel count part way through."},
      {"stereo.mp3", "mono.mp3", "changes its channel count part way through."},
      {"mono.mp3", "slow.mp3", "changes its sample rate part way through."},
  };
  const auto& codecs = platform::media_codecs_once();
  for (const auto& [first, second, message] : cases) {
    const std::string joined = first + " then " + second;
    join(first, second, joined);
    EXPECT_EQ(decode_audio_file(folder / joined, codecs).error(), joined + " " + message);
  }
  // The headers tell without FFmpeg.
  EXPECT_EQ(decode_audio_file(folder / "mono.mp3 then stereo.mp3", without_ffmpeg()).error(),
            "mono.mp3 then stereo.mp3 changes its channel count part way through.");

  // A chain of two alike links is read to its end, not cut after the first.
  join("mono.ogg", "mono.ogg", "Twice.ogg");
  // Two seconds at 44100 Hz are 88200 samples; stopping after the first link would give about
  // half. Without FFmpeg the file is refused rather than cut.
  const auto twice = decode_audio_file(folder / "Twice.ogg", codecs);
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_NEAR(static_cast<double>(twice->channels[0].size()), 88200.0, 2000.0);
  EXPECT_EQ(decode_audio_file(folder / "Twice.ogg", without_ffmpeg()).error(),
            "Twice.ogg couldn't be read: its later streams need the FFmpeg decoding libraries");
}

TEST(AudioImport, SkipsACorruptPacketInTheMiddleOfAnMp3) {
  TempFolder folder;
  const auto source = folder / "Scratched.mp3";
  make_tone(source, 44100, 2, 2);
  {
    std::fstream file(source, std::ios::in | std::ios::out | std::ios::binary);
    // Overwrites 700 bytes and keeps the file's length. A run of 0xff looks like the start of an
    // MP3 frame header but makes no valid one, so decoding has to pick up again after it. The
    // result may miss a tenth of its 96000 frames.
    file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(source) / 2));
    file << std::string(700, '\xff');
  }
  const auto imported = import_audio_file(source, folder.path());
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_NEAR(static_cast<double>(imported->channels[0].size()), 96000.0, 9600.0);
}

TEST(AudioImport, ACutOffFileGoesOnThroughFFmpeg) {
  TempFolder folder;
  const auto source = folder / "Cut.flac";
  // Four seconds are 176400 frames. A steady sine packs evenly, so half the bytes hold about
  // 88200, and the checks allow half a second either way.
  run(fmt::format("sox -n -r 44100 -c 2 '{}' synth 4 sine 441", source.string()));
  std::filesystem::resize_file(source, std::filesystem::file_size(source) / 2);
  // libsndfile stops where the file was cut, well short of the length it
  // declares: FFmpeg gives what is there; without FFmpeg libsndfile's part,
  // or its failure, is the answer.
  const auto decoded = decode_audio_file(source, platform::media_codecs_once());
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_NEAR(static_cast<double>(decoded->channels[0].size()), 88200.0, 22050.0);
  const auto alone = decode_audio_file(source, without_ffmpeg());
  if (alone) {
    EXPECT_NEAR(static_cast<double>(alone->channels[0].size()), 88200.0, 22050.0);
  } else {
    EXPECT_THAT(alone.error(), ::testing::StartsWith("Cut.flac couldn't be read: "));
  }
}

TEST(ImportFileName, DerivesAFreeSafeNameFromTheSource) {
  const std::string four_byte = "\xF0\x9F\x8E\xB8";  // a guitar, 4 bytes in UTF-8
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += four_byte;
  // The ending becomes .wav; characters such as a colon, a question mark or a tab turn into a
  // dash; outer spaces and dots go; a byte that isn't UTF-8 becomes U+FFFD. With nothing left the
  // name is Audio. A name reserved on Windows, like CON, or one of more than 80 characters gets
  // Audio in front, and 150 characters are cut to 100.
  const std::pair<std::string, std::string> cases[] = {
      {"Song.mp3", "Song.wav"},
      {"CON.wav", "Audio CON.wav"},
      {" . .. .wav", "Audio.wav"},
      {"a:b?.flac", "a-b-.wav"},
      {"  Riff  .wav", "Riff.wav"},
      {".hidden", "hidden.wav"},
      {"tab\there.wav", "tab-here.wav"},
      {"bad\xff.wav", "bad\xEF\xBF\xBD.wav"},
      {std::string(81, 'x') + ".wav", "Audio " + std::string(81, 'x') + ".wav"},
      {std::string(150, 'x') + ".wav", "Audio " + std::string(100, 'x') + ".wav"},
  };
  TempFolder folder;
  for (const auto& [source, expected] : cases)
    EXPECT_EQ(import_file_name(folder.path(), source), expected) << source;

  // 80 four-byte characters pass the name rule but not a file name's 255
  // bytes: cut at a character boundary to fit with the temporary ending
  // ".wav.saving", and saved under that name.
  const std::string long_name = import_file_name(folder.path(), eighty + ".wav");
  // 61 characters of 4 bytes make 244, and 11 for the temporary ending make 255, the exact limit;
  // 62 would need 259. import_file_name() reserves nothing, so the save below gets the same name.
  EXPECT_EQ(long_name, eighty.substr(0, 61 * 4) + ".wav");
  EXPECT_EQ(save_new_wav_file(folder.path(), eighty + ".wav", Channels{{0.5f}}).value(), long_name);
  const std::string second = import_file_name(folder.path(), eighty + ".wav");
  // The number takes two more bytes, so one character fewer fits: 240 + 2 + 11 = 253, where 61
  // characters would need 257.
  EXPECT_EQ(second, eighty.substr(0, 60 * 4) + " 2.wav");
  EXPECT_EQ(save_new_wav_file(folder.path(), eighty + ".wav", Channels{{0.5f}}).value(), second);

  std::ofstream(folder / "Loop.wav") << "x";
  std::ofstream(folder / "Loop 2.wav") << "x";
  // Only the last part of the source path counts, and the source needn't exist. A bare / has no
  // such part, so the fallback name is used.
  EXPECT_EQ(import_file_name(folder.path(), "/elsewhere/Loop.aiff"), "Loop 3.wav");
  EXPECT_EQ(import_file_name(folder.path(), "/"), "Audio.wav");
}

TEST(SaveNewWavFile, TwoSavesOfOneNameAtOnceKeepBothFiles) {
  TempFolder folder;
  // Different constant values, so a file mixing both saves would fail the comparison. The length
  // makes it likelier that the two threads overlap.
  const Channels first = {std::vector<float>(200000, 0.25f)};
  const Channels second = {std::vector<float>(200000, -0.5f)};
  // They start as failures, so a save that stored no result fails the test. Each thread writes
  // only its own, and both are read after the joins.
  base::Result<std::string> a = base::fail(""), b = base::fail("");
  std::thread one([&] { a = save_new_wav_file(folder.path(), "Loop.flac", first); });
  std::thread two([&] { b = save_new_wav_file(folder.path(), "Loop.ogg", second); });
  one.join();
  two.join();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // Both sources want Loop.wav. Which one gets it depends on timing, so the names are only
  // compared with each other.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(read_take_file(folder / *a).value(), first);
  EXPECT_EQ(read_take_file(folder / *b).value(), second);

  // A temporary file of a save in progress keeps its name from this one.
  std::ofstream(folder / "Riff.wav.saving") << "another save";
  // Riff.wav itself is free, yet its name is passed over because the temporary file exists, and
  // the 12 bytes of that other save must stay as they are.
  EXPECT_EQ(save_new_wav_file(folder.path(), "Riff.mp3", first).value(), "Riff 2.wav");
  EXPECT_EQ(testing::file_bytes(folder / "Riff.wav.saving").size(), 12u);
  EXPECT_FALSE(std::filesystem::exists(folder / "Riff.wav"));

  const auto missing = folder / "gone";
  // A missing folder is an error, and the message names the final file, not the temporary one.
  EXPECT_EQ(save_new_wav_file(missing, "Riff.mp3", first).error(),
            "couldn't write " + (missing / "Riff.wav").string() + ": No such file or directory");
}

}  // namespace
}  // namespace vantrel::audiofile
