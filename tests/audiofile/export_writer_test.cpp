/*
 * Checks what lies below the export job: the conversion of samples to integers, the WAV header and
 * the messages of writers that can't open or fill their file. quantize_sample is tried alone, with
 * a Dither whose state carries over from one sample to the next. The WAV files come from
 * open_export_writer, write and finish, in that order, and are then examined byte by byte through
 * u32_at, in one test through libsndfile as well. finish is what puts the true sizes into the
 * header.
 */
#include "audiofile/export_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "audiofile/wav_export_writer.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_folder.hpp"

namespace vantrel::audiofile {
namespace {

using vantrel::testing::TempFolder;

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) { return testing::file_bytes(path); }

// Reads little-endian, as WAV stores its numbers. The top byte is widened to unsigned first, since
// shifting it as an int could reach the sign bit.
std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// A music-like stereo test signal: two detuned partials and a little noise.
std::vector<float> signal(std::size_t frames, double frequency, std::uint32_t seed) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // The seed wraps at 32 bits, and its upper 24 bits give noise within 0.005 either way. With
    // the partials at 0.4 and 0.2 the sum stays within 0.605 and never clips.
    seed = seed * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / 48000.0;
    out[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * frequency * t) +
                                0.2 * std::sin(2 * M_PI * 2.01 * frequency * t) +
                                0.01 * (static_cast<double>(seed >> 8) / 16777216.0 - 0.5));
  }
  return out;
}

// Writes the mix in blocks of uneven lengths and finishes.
void export_mix(const std::filesystem::path& path, std::uint32_t bits, const std::vector<float>& left,
                const std::vector<float>& right) {
  // A failed ASSERT returns from this helper only; the calling test carries on.
  auto writer = open_export_writer(path, Format::wav, bits);
  ASSERT_TRUE(writer) << writer.error();
  // The lengths go 1, 4, 13, 40, 121, 364, 1093, 1280, 1841 and so on, and the last block is cut
  // to what remains. For 3000 frames, 2916 are written when 1841 comes up, so that block shrinks
  // to 84.
  for (std::size_t at = 0, block = 1; at < left.size(); at += block, block = block * 3 % 2000 + 1) {
    const std::size_t n = std::min(block, left.size() - at);
    ASSERT_TRUE((*writer)->write(std::span(left).subspan(at, n), std::span(right).subspan(at, n)));
  }
  ASSERT_TRUE((*writer)->finish());
}

TEST(Quantize, FullScaleAndOddValuesAtBothWidths) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::uint32_t bits;
    float sample;
    std::int32_t expected;
  };
  // Full scale is lopsided: 1.0 scales to 8388608 at 24 bits and is held at 8388607, while -1.0
  // fits exactly. Halves round away from zero, so 2.5 steps become 3 and -2.5 become -3. NaN turns
  // into 0.
  const Case cases[] = {
      {24, 1.0f, 8388607},
      {24, -1.0f, -8388608},
      {24, nan, 0},
      {24, inf, 8388607},
      {24, -inf, -8388608},
      {24, 0.5f, 4194304},
      {24, 2.5f / 8388608.0f, 3},
      {24, -2.5f / 8388608.0f, -3},
      {16, inf, 32767},
      {16, -inf, -32768},
      {16, nan, 0},
      {16, 1.0f, 32767},
  };
  for (const Case& c : cases) {
    Dither dither;
    dither.bits = c.bits;
    EXPECT_EQ(quantize_sample(dither, c.sample), c.expected) << c.bits << " bits, " << c.sample;
    // The 16-bit cases move the state on even for NaN and the infinities, so a bad sample uses up
    // its dither like a good one.
    EXPECT_EQ(dither.state == Dither::kSeed, c.bits == 24) << "only 16 bits are dithered";
  }
}

TEST(Quantize, SixteenBitDitherFollowsItsSeedStepByStep) {
  // Worked out by hand from the generator's seed and its three shifts: the
  // dither of the first eight samples is +0.465, +0.292, -0.415, -0.245,
  // +0.305, -0.147, +0.280 and -0.048 of a step, and each sample below lies
  // where that dither decides its rounding.
  const float steps[] = {0.25f, 0.25f, 0.25f, 0.25f, 100.25f, -100.375f, -7.75f, 4045.5f};
  const std::int32_t expected[] = {1, 1, 0, 0, 101, -101, -7, 4045};
  Dither dither;
  std::vector<std::int32_t> got;
  for (const float s : steps) got.push_back(quantize_sample(dither, s / 32768.0f));
  EXPECT_THAT(got, ::testing::ElementsAreArray(expected));
  // The roundings show only which side of a half each dither fell on; the final state pins the
  // generator bit by bit.
  EXPECT_EQ(dither.state, 0xC5765079FC5D43FFull);
}

TEST(Quantize, SixteenBitDitherIsTriangularWithinOneStep) {
  Dither dither;
  std::size_t below = 0;
  std::size_t above = 0;
  double sum = 0;
  constexpr int kCount = 100000;
  for (int i = 0; i < kCount; ++i) {
    const float x = 1000.5f / 32768.0f;  // exactly half way between two steps
    const std::int32_t q = quantize_sample(dither, x);
    ASSERT_GE(q, 999);
    ASSERT_LE(q, 1002);
    below += q <= 1000;
    above += q >= 1001;
    sum += q;
  }
  // Without dither each sample would round to 1001. With it the mean comes back to 1000.5, and
  // more than a third of the samples must land on either side.
  EXPECT_NEAR(sum / kCount, 1000.5, 0.01);
  EXPECT_GT(below, kCount / 3u);
  EXPECT_GT(above, kCount / 3u);
}

TEST(WavWriter, BitsChooseTheWidthAndTheHeaderFollows) {
  TempFolder folder;
  struct Case {
    std::uint32_t asked;
    std::uint16_t bits;
  };
  // Up to 16 bits asked gives 16, and anything above gives 24.
  const Case cases[] = {{0, 16}, {8, 16}, {15, 16}, {16, 16}, {17, 24}, {20, 24}, {24, 24}, {32, 24}};
  const std::vector<float> left = signal(3000, 440, 1);
  const std::vector<float> right = signal(3000, 330, 2);
  for (const Case& c : cases) {
    const auto path = folder / "mix.wav";
    export_mix(path, c.asked, left, right);
    const auto bytes = read_bytes(path);
    // Two channels of bits / 8 bytes each: 4 bytes a frame at 16 bits, 6 at 24.
    const std::uint32_t frame_bytes = c.bits / 4;
    ASSERT_EQ(bytes.size(), 44 + 3000 * frame_bytes) << c.asked;
    EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
    // The RIFF size leaves out its own first 8 bytes, so it is the 44-byte header less 8 plus the
    // data: 18036 for 24 bits.
    EXPECT_EQ(u32_at(bytes, 4), 36 + 3000 * frame_bytes);
    EXPECT_EQ(u32_at(bytes, 40), 3000 * frame_bytes);
    EXPECT_EQ(u32_at(bytes, 28), 48000 * frame_bytes);
    EXPECT_EQ(bytes[34], c.bits) << c.asked;

    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, 3000);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | (c.bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24));
    std::vector<int> read(6000);
    EXPECT_EQ(sf_readf_int(file, read.data(), 3000), 3000);
    sf_close(file);
    for (std::size_t i = 0; i < 3000; ++i) {
      // libsndfile hands samples over at the top of a 32-bit int, so the shift is 16 or 8.
      const int shift = 32 - c.bits;
      const double scale = c.bits == 16 ? 32768.0 : 8388608.0;
      for (int ch = 0; ch < 2; ++ch) {
        const double x = (ch == 0 ? left : right)[i] * scale;
        const double got = read[2 * i + ch] >> shift;
        // 24 bits are exact; 16 bits carry up to one step of dither either way.
        ASSERT_LE(std::fabs(got - std::round(x)), c.bits == 16 ? 1.0 : 0.0) << i;
      }
    }
  }
}

TEST(WavWriter, TheSameMixGivesTheSameBytes) {
  TempFolder folder;
  const std::vector<float> left = signal(10000, 220, 3);
  const std::vector<float> right = signal(10000, 221, 4);
  // 16 bits is the dithered width, so equal bytes also mean that the dither starts afresh with
  // each writer.
  export_mix(folder / "a.wav", 16, left, right);
  export_mix(folder / "b.wav", 16, left, right);
  EXPECT_EQ(read_bytes(folder / "a.wav"), read_bytes(folder / "b.wav"));
}

TEST(WavWriter, HeaderBeforeFinishAndWhenEmpty) {
  TempFolder folder;
  {
    // The inner scope destroys the writer, so the file is complete before it is read back.
    auto writer = open_export_writer(folder / "empty.wav", Format::wav, 24);
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->finish());
  }
  const auto empty = read_bytes(folder / "empty.wav");
  ASSERT_EQ(empty.size(), 44u);
  EXPECT_EQ(u32_at(empty, 4), 36u);
  EXPECT_EQ(u32_at(empty, 40), 0u);

  const std::vector<float> block(30000, 0.25f);
  {
    auto writer = open_export_writer(folder / "dropped.wav", Format::wav, 16);
    ASSERT_TRUE(writer);
    // This writer is destroyed without finish. All 120000 bytes of samples are in the file, yet
    // the header still has the sizes of an empty one.
    ASSERT_TRUE((*writer)->write(block, block));
  }
  const auto dropped = read_bytes(folder / "dropped.wav");
  ASSERT_EQ(dropped.size(), 44u + 4 * 30000);
  EXPECT_EQ(u32_at(dropped, 4), 36u);
  EXPECT_EQ(u32_at(dropped, 40), 0u);
}

TEST(WavWriter, DataSizeIsCappedSoTheRiffSizeFits) {
  struct Case {
    std::uint32_t bits;
    std::uint64_t frames;
    std::uint32_t riff;
    std::uint32_t data;
  };
  // The data size may reach 0xFFFFFFFF - 36 = 4294967259, so that the RIFF size still fits 32
  // bits. 715827876 frames of 6 bytes make 4294967256, just below; one frame more makes 4294967262
  // and is cut to the cap.
  const Case cases[] = {
      {24, 715827876, 4294967292u, 4294967256u},  // the last whole frame below the cap
      {24, 715827877, 0xFFFFFFFFu, 4294967259u},
      {16, 1073741815, 0xFFFFFFFFu, 4294967259u},
      {16, std::numeric_limits<std::uint64_t>::max(), 0xFFFFFFFFu, 4294967259u},
  };
  for (const Case& c : cases) {
    const auto header = wav_export_header(c.bits, c.frames);
    const std::vector<std::uint8_t> bytes(header.begin(), header.end());
    EXPECT_EQ(u32_at(bytes, 4), c.riff) << c.frames;
    EXPECT_EQ(u32_at(bytes, 40), c.data) << c.frames;
  }
}

TEST(ExportWriters, FileFailuresGiveTheirMessages) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "taken.wav");
  const std::string missing = (folder / "no such folder" / "mix.wav").string();
  const std::string taken = (folder / "taken.wav").string();
  for (Format format : {Format::wav, Format::flac}) {
    EXPECT_EQ(open_export_writer(missing, format, 16).error(),
              "couldn't write " + missing + ": No such file or directory");
    EXPECT_EQ(open_export_writer(taken, format, 16).error(), "couldn't write " + taken + ": Is a directory");

    // The device that is always full fails once the 65536-byte buffer goes out, or at the end.
    auto writer = open_export_writer("/dev/full", format, 24);
    ASSERT_TRUE(writer);
    const std::vector<float> noise = signal(20000, 1000, 9);
    base::Status outcome = (*writer)->write(noise, noise);
    // finish is tried only after a successful write, so outcome keeps the first failure. Unlike
    // the messages for opening, this one carries no path.
    if (outcome) outcome = (*writer)->finish();
    EXPECT_EQ(outcome.error(), "No space left on device");
  }
}

}  // namespace
}  // namespace vantrel::audiofile
