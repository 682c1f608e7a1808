/*
 * Builds WAV files byte by byte in memory to test how they are read, converted to 48 kHz, mixed
 * and scaled, then checks the built-in cabinet file and the taps made from it. The small helpers
 * make chunk bodies, and chunk() and wave() wrap them; the size a chunk claims can differ from
 * what it holds, which is how damaged files are made. The figures for the built-in file hang
 * together, so replacing that file means working out its sizes, peak and taps again.
 */
#include "tone/cabinet_impulse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "support/file_bytes.hpp"

namespace vantrel::tone {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Lowest byte first, as WAV wants: 1000 is 0x03E8 and in two bytes becomes E8 03.
void put(Bytes& b, std::uint32_t v, int size) {
  for (int i = 0; i < size; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Writes `size` as given, whatever the body's length. An odd body gets a pad byte that the size
// doesn't count. The id must have at least four characters, since four are copied.
void chunk(Bytes& b, const char* id, const Bytes& body, std::uint32_t size) {
  b.insert(b.end(), id, id + 4);
  put(b, size, 4);
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2 != 0) b.push_back(0);
}

Bytes fmt_body(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  Bytes f;
  put(f, format, 2);
  put(f, channels, 2);
  put(f, rate, 4);
  // Bytes per second, then bytes per frame: 48000 Hz, two channels and 16 bits give 192000 and 4.
  put(f, rate * channels * bits / 8, 4);
  put(f, channels * bits / 8, 2);
  put(f, bits, 2);
  return f;
}

Bytes pcm(const std::vector<std::int16_t>& samples) {
  Bytes d;
  // The cast keeps the bit pattern, so -1000 becomes 0xFC18 and is stored as 18 FC.
  for (const auto s : samples) put(d, static_cast<std::uint16_t>(s), 2);
  return d;
}

Bytes wave(const std::vector<std::pair<std::string, Bytes>>& chunks) {
  // The RIFF size stays 0. The chunk-walking test expects such a file to be read, so the reader
  // must not rely on that field.
  Bytes b{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const auto& [id, body] : chunks) chunk(b, id.c_str(), body, static_cast<std::uint32_t>(body.size()));
  return b;
}

TEST(CabinetImpulse, ReadWav16RefusesWhatIsNotA16BitPcmWave) {
  const Bytes data = pcm({1000, -1000, 2000, -2000});
  Bytes cut_fmt = wave({{"data", data}});
  chunk(cut_fmt, "fmt ", Bytes(10, 0), 16);  // body ends inside its 16 bytes
  Bytes not_riff = wave({{"fmt ", fmt_body(1, 2, 48000, 16)}, {"data", data}});
  // The rest of the file is well formed, so the refusal has to come from the RIFF mark.
  not_riff[0] = 'X';
  const std::pair<const char*, Bytes> cases[] = {
      {"float", wave({{"fmt ", fmt_body(3, 2, 48000, 32)}, {"data", data}})},
      {"24-bit", wave({{"fmt ", fmt_body(1, 2, 48000, 24)}, {"data", data}})},
      {"no data", wave({{"fmt ", fmt_body(1, 2, 48000, 16)}})},
      {"no fmt", wave({{"data", data}})},
      {"no channels", wave({{"fmt ", fmt_body(1, 0, 48000, 16)}, {"data", data}})},
      {"rate 0", wave({{"fmt ", fmt_body(1, 2, 0, 16)}, {"data", data}})},
      {"fmt cut short", cut_fmt},
      {"not RIFF", not_riff},
      {"too short", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(read_wav16(bytes).has_value()) << name;
}

TEST(CabinetImpulse, ReadWav16WalksChunksAndKeepsWhatTheDataHolds) {
  // An odd-sized chunk before "fmt " is skipped with its pad byte; the data
  // chunk claims more than the file holds and ends in half a sample.
  Bytes b = wave({{"LIST", Bytes(3, 7)}, {"fmt ", fmt_body(1, 2, 48000, 16)}});
  // Three stereo frames take 12 bytes; the byte added next is the half sample. The 13 bytes stand
  // under a claimed size of 1000.
  Bytes data = pcm({16384, -16384, 8192, -8192, 4096, -4096});
  data.push_back(0x55);
  chunk(b, "data", data, 1000);
  b.pop_back();  // the writer's pad byte: the file ends inside the data
  const auto channels = read_wav16(b);
  ASSERT_TRUE(channels.has_value());
  ASSERT_EQ(channels->size(), 2u);
  // Samples are divided by 32768, so 16384 reads as 0.5, and the values alternate between the two
  // channels.
  EXPECT_EQ((*channels)[0], (std::vector<float>{0.5f, 0.25f, 0.125f}));
  EXPECT_EQ((*channels)[1], (std::vector<float>{-0.5f, -0.25f, -0.125f}));
}

TEST(CabinetImpulse, ConvertsChannelsTo48kWithoutCuttingTheEnd) {
  const std::vector<float> interleaved(2 * 1310, 0.1f);
  EXPECT_EQ(impulse_channel_48k(interleaved, 1, 2, 48000).size(), 1310u);
  // 1310 * 48000 / 44100 is about 1426; the expected 1443 is longer, so the tail of the conversion
  // is kept as well.
  EXPECT_EQ(impulse_channel_48k(interleaved, 0, 2, 44100).size(), 1443u);
  // The fifth value begins a frame that has no second channel, so channel 1 ends at 4.
  EXPECT_EQ(deinterleave(std::vector<float>{1, 2, 3, 4, 5}, 1, 2), (std::vector<float>{2, 4}));
}

TEST(CabinetImpulse, MixAndScaleFollowTheConvolverNodeLevelRules) {
  // About 10.071 * 0.91875, or 9.253. A silent impulse has no power to divide by, yet it must
  // still get this finite scale.
  const float zero_scale = 7999.9995f * std::pow(10.0f, -2.9f) * 0.91875f;
  const ImpulseChannels zeros(2, std::vector<float>(100, 0.0f));
  EXPECT_NEAR(cabinet_scale(zeros), zero_scale, 1e-4f);
  EXPECT_NEAR(zero_scale, 9.25f, 0.01f);
  EXPECT_EQ(*mix_impulse(zeros, cabinet_scale(zeros)), std::vector<float>(100, 0.0f));

  const std::vector<float> a{0.5f, -0.25f, 0.125f}, b{0.25f, 0.25f, -0.125f};
  // The same pair of channels given twice halves the scale.
  EXPECT_NEAR(cabinet_scale({a, b, a, b}), 0.5f * cabinet_scale({a, b}), 1e-6f);
  // The mean of the channels times the scale: (0.5 + 0.25) / 2 * 2 is 0.75, and the other two
  // pairs cancel out.
  EXPECT_EQ(*mix_impulse({a, b}, 2.0f), (std::vector<float>{0.75f, 0.0f, 0.0f}));
  EXPECT_FALSE(mix_impulse({a, {0.5f}}, 1.0f).has_value());  // would read past the shorter one
  // No channels at all gives an empty impulse, not a refusal.
  EXPECT_TRUE(mix_impulse({}, 1.0f)->empty());
}

TEST(CabinetImpulse, BuiltInFileHasTheLayoutAndTheCharacterOfACabinet) {
  const auto wav = builtin_cabinet_wav();
  const Bytes on_disk = testing::file_bytes(VANTREL_SOURCE_DIR "/data/cabinet-2x12.wav");
  ASSERT_EQ(Bytes(wav.begin(), wav.end()), on_disk);

  // A 44-byte header and 5240 bytes of data, which at 4 bytes a frame are 1310 frames. The RIFF
  // size leaves out its own first 8 bytes, hence 5276 below.
  ASSERT_EQ(wav.size(), 5284u);
  Bytes header;
  for (const char c : std::string("RIFF")) header.push_back(static_cast<std::uint8_t>(c));
  put(header, 5276, 4);
  for (const char c : std::string("WAVEfmt ")) header.push_back(static_cast<std::uint8_t>(c));
  put(header, 16, 4);
  const Bytes format = fmt_body(1, 2, 44100, 16);
  header.insert(header.end(), format.begin(), format.end());
  for (const char c : std::string("data")) header.push_back(static_cast<std::uint8_t>(c));
  put(header, 5240, 4);
  EXPECT_EQ(Bytes(wav.begin(), wav.begin() + 44), header);

  int peak = 0;
  std::vector<double> left;
  for (std::size_t i = 44; i < wav.size(); i += 4) {
    // Puts the low byte first and lets the cast restore the sign: 18 FC gives 0xFC18, which is
    // -1000.
    const auto l = static_cast<std::int16_t>(wav[i] | (wav[i + 1] << 8));
    const auto r = static_cast<std::int16_t>(wav[i + 2] | (wav[i + 3] << 8));
    // With both channels equal, measuring the left one below is enough.
    ASSERT_EQ(l, r);
    peak = std::max(peak, std::abs(int{l}));
    left.push_back(l / 32768.0);
  }
  EXPECT_EQ(peak, 32440);

  // Minimum phase puts the energy at the front: nearly all of it within the
  // first 2 ms. A speaker's band: little below 60 Hz and above 8 kHz.
  double energy = 0.0, early = 0.0;
  for (std::size_t n = 0; n < left.size(); ++n) {
    energy += left[n] * left[n];
    // 88 samples at 44100 Hz are just under 2 ms.
    if (n < 88) early += left[n] * left[n];
  }
  EXPECT_GT(early / energy, 0.9);
  // The Fourier sum at a single frequency, as a level in dB. The checks compare levels with the
  // one at 2 kHz, so the file's overall loudness drops out.
  auto gain = [&left](double hz) {
    double re = 0.0, im = 0.0;
    for (std::size_t n = 0; n < left.size(); ++n) {
      re += left[n] * std::cos(2 * std::numbers::pi * hz * static_cast<double>(n) / 44100.0);
      im -= left[n] * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / 44100.0);
    }
    return 20 * std::log10(std::hypot(re, im));
  };
  const double presence = gain(2000.0);
  EXPECT_LT(gain(40.0), presence - 10.0);
  EXPECT_LT(gain(8000.0), presence - 15.0);
  EXPECT_LT(gain(12000.0), presence - 25.0);
}

TEST(CabinetImpulse, TapsAreTheNormalisedMonoImpulseAt48k) {
  const auto& impulse = load_cabinet_impulse();
  const auto& taps = load_cabinet_taps();
  ASSERT_EQ(impulse.size(), 2u);
  ASSERT_EQ(taps.size(), 1443u);
  // The same address on a second call: the taps are kept and shared, not built anew.
  EXPECT_EQ(&taps, &load_cabinet_taps());
  const float scale = cabinet_scale(impulse);
  double loudest = 0.0;
  for (std::size_t i = 0; i < taps.size(); ++i) {
    // The first channel can stand for the mix, because both channels of the file are equal and
    // their mean is either one.
    ASSERT_FLOAT_EQ(taps[i], scale * impulse[0][i]);
    loudest = std::max(loudest, std::fabs(double{impulse[0][i]}));
  }
  EXPECT_NEAR(loudest, 32440.0 / 32768.0, 0.05);  // the conversion keeps the peak's height
  // The level the convolver node would give the built-in file, and the onset
  // of its taps.
  EXPECT_NEAR(scale, 0.0219f, 0.00005f);
  // The tolerance is half a unit of the fourth decimal. The third tap is the highest and close to
  // the scale itself, as the impulse peaks near 1.
  const float onset[] = {0.0108f, 0.0213f, 0.0219f, 0.0163f, 0.0091f};
  for (std::size_t i = 0; i < std::size(onset); ++i) EXPECT_NEAR(taps[i], onset[i], 0.00005f) << "tap " << i;
}

}  // namespace
}  // namespace vantrel::tone
