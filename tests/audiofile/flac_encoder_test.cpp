/*
 * Encodes integer test signals to a temporary FLAC file and checks the result from the outside,
 * with libFLAC and the flac tool. The usual path is make() for the channels, encode() to push them
 * and close the file, then decode_with_libflac(), whose callbacks gather samples, stream fields
 * and one FrameShape per frame into a Decoded. Comparing samples proves the coding is lossless;
 * separate tests pin the chosen codings and the raw bytes, which a round trip can't show. The last
 * test goes through the export writer instead and repeats its dithering to know which samples to
 * expect.
 */
#include "audiofile/flac_encoder.hpp"

#include <FLAC/stream_decoder.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/file_bytes.hpp"
#include "support/temp_folder.hpp"

namespace vantrel::audiofile {
namespace {

using vantrel::testing::TempFolder;

// What libFLAC makes of a file: its samples and how each frame was coded.
struct FrameShape {
  FLAC__ChannelAssignment assignment;
  unsigned block_size;
  FLAC__SubframeType types[2];
  // This and partition_order are filled in for fixed subframes only. For other types they stay
  // false and 0, so a test has to check the type first.
  bool rice2[2];
  unsigned partition_order[2];
};
struct Decoded {
  bool ok = false;
  unsigned bits = 0;
  unsigned rate = 0;
  unsigned channels = 0;
  FLAC__uint64 total = 0;
  unsigned min_frame = 0;
  unsigned max_frame = 0;
  std::vector<std::int32_t> left, right;
  std::vector<FrameShape> frames;
};

// Called by libFLAC once per decoded frame, with the Decoded as client data. The buffers belong to
// the decoder and are valid only during the call, so the samples are copied out. Both buffer[0]
// and buffer[1] are read without a check: the stream must have two channels.
FLAC__StreamDecoderWriteStatus on_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* data) {
  auto& out = *static_cast<Decoded*>(data);
  FrameShape shape{frame->header.channel_assignment, frame->header.blocksize, {}, {}, {}};
  for (int ch = 0; ch < 2; ++ch) {
    const FLAC__Subframe& sub = frame->subframes[ch];
    shape.types[ch] = sub.type;
    if (sub.type == FLAC__SUBFRAME_TYPE_FIXED) {
      shape.rice2[ch] =
          sub.data.fixed.entropy_coding_method.type == FLAC__ENTROPY_CODING_METHOD_PARTITIONED_RICE2;
      shape.partition_order[ch] = sub.data.fixed.entropy_coding_method.data.partitioned_rice.order;
    }
  }
  out.frames.push_back(shape);
  out.left.insert(out.left.end(), buffer[0], buffer[0] + frame->header.blocksize);
  out.right.insert(out.right.end(), buffer[1], buffer[1] + frame->header.blocksize);
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data) {
  auto& out = *static_cast<Decoded*>(data);
  // The metadata payload is a union, so stream_info may be read only after the type is known.
  if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  const auto& info = metadata->data.stream_info;
  out.bits = info.bits_per_sample;
  out.rate = info.sample_rate;
  out.channels = info.channels;
  out.total = info.total_samples;
  out.min_frame = info.min_framesize;
  out.max_frame = info.max_framesize;
}
// libFLAC reports damage here, then looks for the next frame and goes on, so processing can still
// return success. Clearing the flag is what makes such a file count as failed.
void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
  static_cast<Decoded*>(data)->ok = false;
}

Decoded decode_with_libflac(const std::filesystem::path& path) {
  Decoded out;
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  out.ok = FLAC__stream_decoder_init_file(decoder, path.c_str(), &on_frame, &on_metadata, &on_error, &out) ==
           FLAC__STREAM_DECODER_INIT_STATUS_OK;
  const bool ok = out.ok;
  // The order matters: a failed init skips the processing, and out.ok is read last because
  // on_error may have cleared it in the meantime.
  out.ok = ok && FLAC__stream_decoder_process_until_end_of_stream(decoder) && out.ok;
  FLAC__stream_decoder_delete(decoder);
  return out;
}

// The exit status is the verdict, so a machine without the flac tool gives false as well, and the
// tests that call this fail there.
bool flac_tool_accepts(const std::filesystem::path& path) {
  return std::system(fmt::format("flac -t -s '{}' 2>/dev/null", path.string()).c_str()) == 0;
}

// Limits v to the two's complement range of the width: for 16 bits top is 32767 and the lowest
// value -32768. The work is done in 64 bits so that a value just past the range is still exact
// when compared.
std::int32_t clamp_to(std::int64_t v, std::uint32_t bits) {
  const std::int64_t top = (std::int64_t{1} << (bits - 1)) - 1;
  return static_cast<std::int32_t>(std::min(std::max(v, -top - 1), top));
}

// Integer test signals of a width; each a shape that steers the encoder elsewhere.
enum class Shape { silence, equal, music, noise, full_noise, square, opposite };
struct Channels {
  std::vector<std::int32_t> left, right;
};
// Builds n samples per channel as doubles around -1 to 1, scales them by 2^(bits-1) and rounds.
// Full scale needs the clamp: at 16 bits 1.0 becomes 32768, one more than fits, and is cut to
// 32767, while -1.0 gives -32768 as it is.
Channels make(Shape shape, std::size_t n, std::uint32_t bits) {
  Channels c{std::vector<std::int32_t>(n), std::vector<std::int32_t>(n)};
  const double full = std::ldexp(1.0, static_cast<int>(bits) - 1);
  // The seed starts afresh in each call, so the same arguments give the same samples. The
  // fingerprint test depends on that.
  std::uint64_t seed = 12345;
  const auto noise = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53. That gives 0
    // up to but not including 1, stretched to -1 up to but not including 1.
    return static_cast<double>(seed >> 11) / 9007199254740992.0 * 2 - 1;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    double l = 0, r = 0;
    switch (shape) {
      case Shape::silence:
        break;
      case Shape::equal:
        l = r = 0.5 * std::sin(2 * M_PI * 110 * t);
        break;
      case Shape::music:
        l = 0.3 * std::sin(2 * M_PI * 196 * t) + 0.1 * std::sin(2 * M_PI * 587 * t) + 0.001 * noise();
        r = 0.3 * std::sin(2 * M_PI * 196 * t + 0.3) + 0.1 * std::sin(2 * M_PI * 784 * t) + 0.001 * noise();
        break;
      case Shape::noise:
        l = 0.25 * noise();
        r = 0.25 * noise();
        break;
      case Shape::full_noise:
        l = noise();
        r = noise();
        break;
      case Shape::square:
        // The left channel flips every 37 samples and the right every 53, so their edges drift
        // apart and the channels are neither equal nor opposite throughout.
        l = (i / 37) % 2 ? 1.0 : -1.0;
        r = (i / 53) % 2 ? 1.0 : -1.0;
        break;
      case Shape::opposite:
        l = 0.7 * std::sin(2 * M_PI * 50 * t);
        // The sum of the channels is exactly zero and their difference is twice the left. At 16
        // bits the left peaks at 22938, so the side reaches 45876 and needs a 17th bit.
        r = -l;
        break;
    }
    c.left[i] = clamp_to(std::llround(l * full), bits);
    c.right[i] = clamp_to(std::llround(r * full), bits);
  }
  return c;
}

// Encodes integer channels in pushes of uneven lengths and finishes the file.
void encode(const std::filesystem::path& path, const Channels& c, std::uint32_t bits) {
  auto file = ExportFile::create(path);
  ASSERT_TRUE(file);
  auto encoder = new_flac_encoder(std::move(*file), bits);
  ASSERT_TRUE(encoder);
  // The pushes run 1000, 7001, 4008, 1057 and so on, so they fall on both sides of the 4096-sample
  // block and rarely end with it. The + 1 keeps a chunk from ever being zero, which would stall
  // the loop. With empty channels nothing is pushed and only finish() runs.
  for (std::size_t at = 0, chunk = 1000; at < c.left.size(); at += chunk, chunk = chunk * 7 % 9000 + 1) {
    const std::size_t n = std::min(chunk, c.left.size() - at);
    ASSERT_TRUE(encoder->push(std::span(c.left).subspan(at, n), std::span(c.right).subspan(at, n)));
  }
  ASSERT_TRUE(encoder->finish());
  ASSERT_TRUE(encoder->file().sync_and_close());
}

TEST(FlacEncoder, LibFlacDecodesEveryShapeBitForBit) {
  TempFolder folder;
  // One sample, a short block, exactly one block, three blocks and a single sample over, and nine
  // full blocks followed by 3136 samples.
  const std::size_t lengths[] = {1, 100, 4096, 4096 * 3 + 1, 40000};
  for (std::uint32_t bits : {16u, 24u}) {
    for (Shape shape :
         {Shape::silence, Shape::equal, Shape::music, Shape::noise, Shape::square, Shape::opposite}) {
      for (std::size_t n : lengths) {
        const auto where = fmt::format("{} bits, shape {}, {} samples", bits, static_cast<int>(shape), n);
        const auto path = folder / "mix.flac";
        const Channels c = make(shape, n, bits);
        encode(path, c, bits);
        const Decoded d = decode_with_libflac(path);
        ASSERT_TRUE(d.ok) << where;
        EXPECT_EQ(d.bits, bits) << where;
        EXPECT_EQ(d.rate, 48000u) << where;
        EXPECT_EQ(d.channels, 2u) << where;
        EXPECT_EQ(d.total, n) << where;
        ASSERT_EQ(d.left, c.left) << where;
        ASSERT_EQ(d.right, c.right) << where;
        // Rounds up to whole blocks: 12289 samples give 16384 / 4096 = 4 frames, the last holding
        // one sample.
        EXPECT_EQ(d.frames.size(), (n + 4095) / 4096) << where;
        // In STREAMINFO a frame size of 0 means unknown, so this shows the real sizes were filled
        // in.
        EXPECT_GT(d.min_frame, 0u) << where;
        EXPECT_GE(d.max_frame, d.min_frame) << where;
        EXPECT_TRUE(flac_tool_accepts(path)) << where;
      }
    }
  }
}

TEST(FlacEncoder, ChoosesTheCodingsItMust) {
  TempFolder folder;
  const auto path = folder / "mix.flac";

  encode(path, make(Shape::silence, 4096, 16), 16);
  auto d = decode_with_libflac(path);
  ASSERT_EQ(d.frames.size(), 1u);
  // Silence costs the same however the channels are paired, so this also pins how a tie is
  // settled: independent channels win.
  EXPECT_EQ(d.frames[0].assignment, FLAC__CHANNEL_ASSIGNMENT_INDEPENDENT);
  EXPECT_EQ(d.frames[0].types[0], FLAC__SUBFRAME_TYPE_CONSTANT);
  EXPECT_EQ(d.frames[0].types[1], FLAC__SUBFRAME_TYPE_CONSTANT);

  // Equal channels: left/side with a constant side; the later codings only tie.
  encode(path, make(Shape::equal, 4096 * 2 + 1, 24), 24);
  d = decode_with_libflac(path);
  ASSERT_EQ(d.frames.size(), 3u);
  EXPECT_EQ(d.frames[0].assignment, FLAC__CHANNEL_ASSIGNMENT_LEFT_SIDE);
  // In left/side coding the second subframe is left minus right, here zero throughout.
  EXPECT_EQ(d.frames[0].types[1], FLAC__SUBFRAME_TYPE_CONSTANT);
  EXPECT_EQ(d.frames[1].block_size, 4096u);
  // The last single sample is a frame of its own, coded as constants.
  EXPECT_EQ(d.frames[2].block_size, 1u);
  EXPECT_EQ(d.frames[2].types[0], FLAC__SUBFRAME_TYPE_CONSTANT);

  // Loud 24-bit noise needs Rice parameters above 14, so RICE2; at full scale
  // nothing beats the samples as they are.
  encode(path, make(Shape::noise, 4096, 24), 24);
  d = decode_with_libflac(path);
  ASSERT_EQ(d.frames.size(), 1u);
  EXPECT_EQ(d.frames[0].types[0], FLAC__SUBFRAME_TYPE_FIXED);
  // A quarter of 24-bit full scale is 2^21, which puts the fitting Rice parameter around 20.
  EXPECT_TRUE(d.frames[0].rice2[0]);
  encode(path, make(Shape::full_noise, 4096, 16), 16);
  d = decode_with_libflac(path);
  ASSERT_EQ(d.frames.size(), 1u);
  EXPECT_EQ(d.frames[0].types[0], FLAC__SUBFRAME_TYPE_VERBATIM);

  // A last block of 100 samples can only split into 1, 2 or 4 partitions.
  encode(path, make(Shape::music, 4096 + 100, 16), 16);
  d = decode_with_libflac(path);
  ASSERT_EQ(d.frames.size(), 2u);
  for (int ch = 0; ch < 2; ++ch) {
    // Must come first and be fatal: for another type the order would be 0 and rice2 false, and
    // both checks below would pass without saying anything.
    ASSERT_EQ(d.frames[1].types[ch], FLAC__SUBFRAME_TYPE_FIXED);
    // The order is the power of two: 100 divides by 4 but not by 8, so 2 is the highest.
    EXPECT_LE(d.frames[1].partition_order[ch], 2u);
    EXPECT_FALSE(d.frames[1].rice2[ch]);
  }
}

// A fingerprint of a file's bytes (FNV-1a, 64 bits).
std::uint64_t fingerprint(const std::vector<std::uint8_t>& bytes) {
  // Multiplication wraps modulo 2^64 on purpose, and each byte is mixed in before the
  // multiplication. Swapping the two steps would change the pinned values.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3ull;
  return hash;
}

// Every shape one after another (each a few frames long, so the codings
// change from frame to frame) and a short last block: the encoder's choices
// and bit packing are pinned to the bytes it has always written.
TEST(FlacEncoder, KeepsItsBytesForAVariedSignal) {
  TempFolder folder;
  const auto path = folder / "varied.flac";
  // The expected values cover the signal as well as the encoder: a change to make(), its seed or
  // the order of shapes below alters them though the encoder is untouched.
  const struct {
    std::uint32_t bits;
    std::uint64_t expected;
  } cases[] = {{16, 0xd850615d0c3aec75ull}, {24, 0x2519fdfe7654942aull}};
  for (const auto& c : cases) {
    Channels all;
    for (Shape shape : {Shape::music, Shape::noise, Shape::silence, Shape::full_noise, Shape::square,
                        Shape::equal, Shape::opposite}) {
      // 29906 samples are not a whole number of blocks, so shapes change inside a frame: the first
      // noise begins 1234 samples into the eighth.
      const Channels part = make(shape, 4096 * 7 + 1234, c.bits);
      all.left.insert(all.left.end(), part.left.begin(), part.left.end());
      all.right.insert(all.right.end(), part.right.begin(), part.right.end());
    }
    // The total comes to 213435 samples, which is 52 full blocks and a last one of 443.
    const Channels tail = make(Shape::music, 4096 - 3, c.bits);
    all.left.insert(all.left.end(), tail.left.begin(), tail.left.end());
    all.right.insert(all.right.end(), tail.right.begin(), tail.right.end());
    encode(path, all, c.bits);
    const auto bytes = testing::file_bytes(path);
    EXPECT_EQ(fingerprint(bytes), c.expected) << c.bits << " bits, " << bytes.size() << " bytes";
  }
}

TEST(FlacEncoder, FrameNumbersPastOneByte) {
  TempFolder folder;
  const auto path = folder / "long.flac";
  // Frames count from 0, so 130 of them reach number 129. Number 128 is the first that needs two
  // bytes in the UTF-8 style coding.
  encode(path, make(Shape::music, 4096 * 130, 16), 16);
  const auto bytes = testing::file_bytes(path);
  // Frame 128's header: sync, block size 4096 / 48 kHz, then 0xC2 0x80.
  bool found = false;
  // The search starts behind the 4-byte marker and the 38-byte STREAMINFO block. Byte i + 3 is
  // left out of the match because it holds the channel assignment, which is the encoder's choice.
  for (std::size_t i = 42; i + 5 < bytes.size() && !found; ++i) {
    found = bytes[i] == 0xFF && bytes[i + 1] == 0xF8 && bytes[i + 2] == 0xCA && bytes[i + 4] == 0xC2 &&
            bytes[i + 5] == 0x80;
  }
  EXPECT_TRUE(found);
  const Decoded d = decode_with_libflac(path);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.frames.size(), 130u);
  EXPECT_TRUE(flac_tool_accepts(path));
}

TEST(FlacEncoder, AnEmptyStreamIsJustItsStart) {
  TempFolder folder;
  const auto path = folder / "empty.flac";
  // With no samples encode() never calls push(), so finish() alone has to leave a readable file.
  encode(path, Channels{}, 24);
  const auto bytes = testing::file_bytes(path);
  const auto info = streaminfo_block(24, 0, 0, 0);
  std::vector<std::uint8_t> expected{'f', 'L', 'a', 'C'};
  expected.insert(expected.end(), info.begin(), info.end());
  EXPECT_EQ(bytes, expected);
  const Decoded d = decode_with_libflac(path);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.total, 0u);
  EXPECT_EQ(d.bits, 24u);
  EXPECT_EQ(d.max_frame, 0u);
}

TEST(FlacWriter, WritesTheDitheredMixLeftBlockThenRightBlock) {
  TempFolder folder;
  const auto path = folder / "mix.flac";
  std::vector<float> left(10000), right(10000);
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = static_cast<float>(0.5 * std::sin(i * 0.01));
    right[i] = static_cast<float>(0.25 * std::cos(i * 0.013));
  }
  auto writer = open_export_writer(path, Format::flac, 16);
  ASSERT_TRUE(writer) << writer.error();
  std::vector<std::int32_t> expected_left, expected_right;
  // One Dither serves both channels, so the expected samples must be drawn in the writer's order:
  // a whole left block, then the whole right block. Going sample by sample between the channels
  // would pair them with other dither values.
  Dither dither;
  // The block size is part of the expectation, since it decides where the dither passes from left
  // to right. The last block holds 784 samples.
  for (std::size_t at = 0; at < left.size(); at += 1024) {
    const std::size_t n = std::min<std::size_t>(1024, left.size() - at);
    ASSERT_TRUE((*writer)->write(std::span(left).subspan(at, n), std::span(right).subspan(at, n)));
    for (std::size_t i = 0; i < n; ++i) expected_left.push_back(quantize_sample(dither, left[at + i]));
    for (std::size_t i = 0; i < n; ++i) expected_right.push_back(quantize_sample(dither, right[at + i]));
  }
  ASSERT_TRUE((*writer)->finish());
  const Decoded d = decode_with_libflac(path);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.left, expected_left);
  EXPECT_EQ(d.right, expected_right);
  EXPECT_TRUE(flac_tool_accepts(path));
}

}  // namespace
}  // namespace vantrel::audiofile
