/*
 * Covers the files that hold takes: how they are numbered and named, how a WAV file is saved and
 * read back, and how its peaks are taken. Saving is checked three ways, by header bytes at fixed
 * offsets, through libsndfile as an independent reader, and by a round trip through
 * read_take_file(). Reading is driven by a table of hand-built RIFF files, some damaged, each
 * paired with a frame count or an error message. File tests work in a TempFolder of their own.
 */
#include "audiofile/take_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "support/temp_folder.hpp"
#include "wav_bytes.hpp"

namespace vantrel::audiofile {
namespace {

using testing::file_bytes;
using testing::riff_start;
using testing::TempFolder;
using testing::u16_at;
using testing::u32_at;

// The temporary stream is closed at the end of the statement, so the file exists with its one byte
// when the function returns.
void touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

TEST(TakeNumber, ReadsOnlyExactTakeNames) {
  // Leading zeros and a plus sign are accepted, and the number must fit 32 bits: 4294967295 is
  // read, one more is not. The rest of the name has to match exactly, including case, the single
  // space and nothing after the extension.
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"Take 1.wav", 1u},
      {"Take 007.wav", 7u},
      {"Take +12.wav", 12u},
      {"Take 4294967295.wav", 4294967295u},
      {"Take 4294967296.wav", std::nullopt},
      {"Take .wav", std::nullopt},
      {"Take +.wav", std::nullopt},
      {"Take -1.wav", std::nullopt},
      {"take 3.wav", std::nullopt},
      {"Take 3.WAV", std::nullopt},
      {"Take 3.wav.recording", std::nullopt},
      {"Take  3.wav", std::nullopt},
      {"Take 3\xff.wav", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(take_number(name), expected) << name;
}

TEST(NextTakePath, FollowsTheLargestNumberInSixtyFourBits) {
  // Numbers are compared as numbers, so 10 beats 9 although it sorts before it as text, and 03
  // counts as 3. The last case shows the step past 32 bits: 4294967295 is followed by 4294967296
  // instead of wrapping to 0.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "Take 1.wav"},
      {{"Take 2.wav", "Take 10.wav", "Take 9.wav.recording"}, "Take 11.wav"},
      {{"Take 03.wav"}, "Take 4.wav"},
      {{"Take 4294967295.wav", "Take 0.wav"}, "Take 4294967296.wav"},
  };
  for (const auto& [present, expected] : cases) {
    // A fresh folder for each case, since files left from the one before would raise the next
    // number.
    TempFolder folder;
    for (const auto& name : present) touch(folder / name);
    const auto path = next_take_path(folder.path());
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, folder / expected);
  }
}

TEST(NextTakePath, MakesAMissingFolderWithItsParents) {
  TempFolder root;
  const auto folder = root / "a" / "b";
  ASSERT_EQ(next_take_path(folder).value(), folder / "Take 1.wav");
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  // An ordinary file where a parent folder is needed makes creation fail whatever the user's
  // rights are.
  touch(root / "file");
  const auto refused = next_take_path(root / "file" / "sub");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(),
              ::testing::StartsWith("couldn't make " + (root / "file" / "sub").string() + ": "));
}

TEST(SaveWavFile, WritesTheHeaderForTwoChannels) {
  TempFolder folder;
  const auto path = folder / "Backing.wav";
  const Channels channels = {{0.1f, 0.2f, 0.3f}, {-0.1f, -0.2f, -0.3f}};
  ASSERT_TRUE(save_wav_file(path, channels));
  const auto bytes = file_bytes(path);
  // A 58-byte header and 24 bytes of samples: 3 frames of 2 channels at 4 bytes each.
  ASSERT_EQ(bytes.size(), 82u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  // The RIFF size leaves out its own 8-byte start: 82 - 8 = 74.
  EXPECT_EQ(u32_at(bytes, 4), 74u);
  // The 18-byte fmt body begins at offset 20, so the fact chunk follows at 38, its frame count at
  // 46, the data chunk at 50 and the samples at 58. A change to one size moves all that come after
  // it.
  EXPECT_EQ(u32_at(bytes, 16), 18u);
  EXPECT_EQ(u16_at(bytes, 20), 3u);
  EXPECT_EQ(u16_at(bytes, 22), 2u);
  EXPECT_EQ(u32_at(bytes, 24), 48000u);
  // Bytes per second: 48000 frames of 8 bytes.
  EXPECT_EQ(u32_at(bytes, 28), 384000u);
  EXPECT_EQ(u16_at(bytes, 32), 8u);
  EXPECT_EQ(u16_at(bytes, 34), 32u);
  EXPECT_EQ(std::string(bytes.begin() + 38, bytes.begin() + 42), "fact");
  EXPECT_EQ(u32_at(bytes, 46), 3u);
  EXPECT_EQ(std::string(bytes.begin() + 50, bytes.begin() + 54), "data");
  EXPECT_EQ(u32_at(bytes, 54), 24u);
  // The samples go to a temporary name first and are renamed to the target, so after success that
  // name must be gone.
  EXPECT_FALSE(std::filesystem::exists(saving_path(path)));
  EXPECT_EQ(read_take_file(path).value(), channels);
}

TEST(SaveWavFile, ReadsBackThroughLibsndfile) {
  TempFolder folder;
  const auto path = folder / "Loop.wav";
  Channels channels(2, std::vector<float>(10000));
  for (std::size_t i = 0; i < 10000; ++i) {
    channels[0][i] = std::sin(0.01f * static_cast<float>(i));
    channels[1][i] = 0.5f * std::cos(0.03f * static_cast<float>(i));
  }
  ASSERT_TRUE(save_wav_file(path, channels));
  // libsndfile wants the struct zeroed before a file is opened for reading.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.frames, 10000);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  std::vector<float> interleaved(20000);
  // This call counts frames, not floats: 10000 frames fill the 20000 values.
  EXPECT_EQ(sf_readf_float(file, interleaved.data(), 10000), 10000);
  sf_close(file);
  for (std::size_t i = 0; i < 10000; ++i) {
    // Exact equality is right here, as 32-bit floats pass through the file without conversion.
    ASSERT_EQ(interleaved[2 * i], channels[0][i]);
    ASSERT_EQ(interleaved[2 * i + 1], channels[1][i]);
  }
}

TEST(SaveWavFile, ReplacesTheTargetAndNamesItOnFailure) {
  TempFolder folder;
  const auto path = folder / "Backing";
  EXPECT_EQ(saving_path(folder / "Backing.wav"), folder / "Backing.wav.saving");
  // A target without the extension gets .wav in the temporary name only. The target itself keeps
  // the name it was given, as the read below shows.
  EXPECT_EQ(saving_path(path), folder / "Backing.wav.saving");
  ASSERT_TRUE(save_wav_file(path, Channels{{1.0f, 2.0f}}));
  // The second save is shorter than the first, so a sample left over from the old file would show
  // in the comparison.
  ASSERT_TRUE(save_wav_file(path, Channels{{3.0f}}));
  EXPECT_EQ(read_take_file(path).value(), (Channels{{3.0f}}));

  // A missing folder: the message names the target, and nothing is left.
  const auto missing = folder / "gone" / "Loop.wav";
  const auto refused = save_wav_file(missing, Channels{{1.0f}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "couldn't write " + missing.string() + ": No such file or directory");

  // A failed rename (a folder with something in it stands where the file
  // goes) leaves the temporary file beside the target.
  const auto blocked = folder / "Blocked.wav";
  std::filesystem::create_directory(blocked);
  touch(blocked / "inside");
  const auto not_moved = save_wav_file(blocked, Channels{{1.0f}});
  ASSERT_FALSE(not_moved);
  EXPECT_THAT(not_moved.error(), ::testing::StartsWith("couldn't write " + blocked.string() + ": "));
  EXPECT_TRUE(std::filesystem::exists(saving_path(blocked)));
}

TEST(ReadTakeFile, WalksTheChunksAndRefusesOtherFormats) {
  const std::string not_ours = "not a take this app wrote (32-bit float at 48 kHz)";
  // Each sample's value is its own index, so a wrong offset or a mixed-up channel shows at once.
  std::vector<float> hundred(250);
  for (std::size_t i = 0; i < hundred.size(); ++i) hundred[i] = static_cast<float>(i);
  // Gives the first n samples as raw bytes; n must not exceed the 250 there are.
  const auto samples = [&](std::size_t n) { return testing::RiffBytes().raw(hundred.data(), n * 4); };

  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::size_t> frames;  // read frames, or the message below
    std::string message;
    std::size_t channels = 1;
  };
  // Takes a by value because it appends b to it, and returns the joined bytes.
  const auto cat = [](testing::RiffBytes a, const testing::RiffBytes& b) {
    a.bytes.insert(a.bytes.end(), b.bytes.begin(), b.bytes.end());
    return a.bytes;
  };
  // The data size is only an upper limit: 400 bytes give 100 frames although 250 are there, while
  // 4000 give the 250 present, with a trailing half sample dropped. A chunk of odd size is
  // followed by a pad byte, hence 4 zeros after a LIST size of 3. A fmt chunk has to come before
  // the data, and the last one before it counts.
  const Case cases[] = {
      {"data before fmt", cat(riff_start().text("data").u32(4).f32(1), riff_start().fmt(3, 1, 48000, 32)),
       std::nullopt, not_ours},
      {"16-bit PCM", riff_start().fmt(1, 1, 48000, 16).text("data").u32(2).u16(7).bytes, std::nullopt,
       not_ours},
      {"44100 Hz float", riff_start().fmt(3, 1, 44100, 32).text("data").u32(4).f32(1).bytes, std::nullopt,
       not_ours},
      {"three channels", riff_start().fmt(3, 3, 48000, 32).text("data").u32(12).zeros(12).bytes, std::nullopt,
       not_ours},
      {"not RIFF", testing::RiffBytes().text("RIFX").u32(0).text("WAVE").bytes, std::nullopt,
       "not a WAV file"},
      {"not WAVE", testing::RiffBytes().text("RIFF").u32(0).text("AVI ").bytes, std::nullopt,
       "not a WAV file"},
      {"short", testing::RiffBytes().text("RIFF").bytes, std::nullopt, "unexpected end of file"},
      {"no data chunk", riff_start().fmt(3, 1, 48000, 32).bytes, std::nullopt, "the WAV file has no data"},
      {"odd chunk skipped with its pad",
       cat(riff_start().fmt(3, 1, 48000, 32).text("LIST").u32(3).zeros(4).text("data").u32(8), samples(2)), 2,
       ""},
      {"size under the samples there",
       cat(riff_start().fmt(3, 1, 48000, 32).text("data").u32(400), samples(250)), 100, ""},
      {"size past the end", cat(riff_start().fmt(3, 1, 48000, 32).text("data").u32(4000), samples(250)), 250,
       ""},
      {"partial frame dropped",
       cat(riff_start().fmt(3, 1, 48000, 32).text("data").u32(4000), samples(250).zeros(2)), 250, ""},
      {"empty data", riff_start().fmt(3, 2, 48000, 32).text("data").u32(0).bytes, 0, "", 2},
      {"later fmt wins",
       cat(riff_start().fmt(1, 1, 44100, 16).fmt(3, 2, 48000, 32).text("data").u32(16), samples(4)), 2, "",
       2},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    const auto path = folder / "x.wav";
    testing::RiffBytes{c.bytes}.save(path);
    const auto read = read_take_file(path);
    // A case without a frame count expects a refusal, and its message is compared in full.
    if (!c.frames) {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error(), c.message) << c.name;
      continue;
    }
    ASSERT_TRUE(read) << c.name << ": " << read.error();
    ASSERT_EQ(read->size(), c.channels) << c.name;
    for (std::size_t ch = 0; ch < c.channels; ++ch) {
      ASSERT_EQ((*read)[ch].size(), *c.frames) << c.name;
      // Undoes the interleaving: with two channels, frame 1 of channel 1 is hundred[3].
      for (std::size_t f = 0; f < *c.frames; ++f)
        EXPECT_EQ((*read)[ch][f], hundred[f * c.channels + ch]) << c.name;
    }
  }

  const auto missing = folder / "missing.wav";
  EXPECT_EQ(read_take_file(missing).error(),
            "couldn't open " + missing.string() + ": No such file or directory");
}

TEST(ChunkPeaks, TakesTheLargestMagnitudeOfEachChunk) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> thousand(1000, 0.25f);
  thousand[10] = -0.75f;
  thousand[999] = 0.5f;
  // 1000 samples in chunks of 480 leave a last chunk of 40, which gets a peak of its own. The
  // -0.75 at index 10 counts by its magnitude.
  EXPECT_EQ(chunk_peaks(thousand, 480), (std::vector<float>{0.75f, 0.25f, 0.5f}));
  EXPECT_TRUE(chunk_peaks({}, 480).empty());
  // NaN is passed over wherever it stands in a chunk, and a chunk with nothing else has a peak of
  // 0.
  EXPECT_EQ(chunk_peaks(std::vector<float>{nan, nan}, 480), (std::vector<float>{0.0f}));
  EXPECT_EQ(chunk_peaks(std::vector<float>{nan, -0.5f, nan, 0.25f, nan}, 2),
            (std::vector<float>{0.5f, 0.25f, 0.0f}));
}

}  // namespace
}  // namespace vantrel::audiofile
