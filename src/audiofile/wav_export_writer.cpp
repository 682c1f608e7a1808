/*
 * Turns float stereo into interleaved PCM and appends it to an ExportFile. open_wav_writer puts a
 * header for zero frames in front, each write quantizes and packs one block, and finish replaces
 * the header once the number of frames is known. The bit depth kept in dither_ sets the
 * quantizing, the sample size and the final header, so these agree.
 */
#include "audiofile/wav_export_writer.hpp"

#include <algorithm>
#include <cstring>

#include "audiofile/little_endian.hpp"

namespace vantrel::audiofile {

std::array<std::uint8_t, 44> wav_export_header(std::uint32_t bits, std::uint64_t frames) {
  constexpr std::uint64_t kMaxDataSize = 0xFFFFFFDBull;
  const std::uint16_t frame_bytes = bits == 16 ? 4 : 6;
  // Dividing the cap first keeps the product from overflowing 64 bits. One second at 16 bits is
  // 48000 * 4 = 192000 data bytes and a RIFF size of 192036.
  const auto data_size = static_cast<std::uint32_t>(
      frames > kMaxDataSize / frame_bytes ? kMaxDataSize : std::min(frames * frame_bytes, kMaxDataSize));
  std::array<std::uint8_t, 44> header{};
  std::memcpy(header.data(), "RIFF", 4);
  put_u32(header.data() + 4, data_size + 36);
  std::memcpy(header.data() + 8, "WAVEfmt ", 8);
  put_u32(header.data() + 16, 16);
  put_u16(header.data() + 20, 1);
  put_u16(header.data() + 22, 2);
  put_u32(header.data() + 24, 48000);
  put_u32(header.data() + 28, 48000u * frame_bytes);
  put_u16(header.data() + 32, frame_bytes);
  put_u16(header.data() + 34, static_cast<std::uint16_t>(bits));
  std::memcpy(header.data() + 36, "data", 4);
  put_u32(header.data() + 40, data_size);
  return header;
}

base::Result<std::unique_ptr<ExportWriter>> open_wav_writer(const std::filesystem::path& path,
                                                            std::uint32_t bits, FileCreation creation) {
  auto file = ExportFile::create(path, creation);
  if (!file) return base::fail(file.error());
  // Only placed in the buffer: nothing reaches the disk before the first full buffer.
  const auto header = wav_export_header(bits, 0);
  if (auto appended = file->append(header); !appended) return base::fail(appended.error());
  return std::make_unique<WavWriter>(std::move(*file), bits);
}

WavWriter::WavWriter(ExportFile file, std::uint32_t bits) : file_(std::move(file)) { dither_.bits = bits; }

base::Status WavWriter::write(std::span<const float> left, std::span<const float> right) {
  quantize_samples(dither_, left, left_);
  quantize_samples(dither_, right, right_);

  // Channels of unequal length are cut to the shorter one, so each frame written has both samples.
  const std::size_t frames = std::min(left_.size(), right_.size());
  const std::size_t sample_bytes = dither_.bits / 8;
  bytes_.resize(frames * 2 * sample_bytes);
  std::uint8_t* out = bytes_.data();
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::int32_t value : {left_[i], right_[i]}) {
      const auto bits = static_cast<std::uint32_t>(value);
      // Lowest byte first, as WAV wants: at 24 bits, -2 becomes FE FF FF. The unsigned copy keeps
      // the sign's bit pattern while shifting.
      for (std::size_t b = 0; b < sample_bytes; ++b) *out++ = static_cast<std::uint8_t>(bits >> (8 * b));
    }
  }
  if (auto appended = file_.append(bytes_); !appended) return appended;
  // Counted only after the append succeeded, since finish builds the sizes from this number.
  frames_ += frames;
  return {};
}

base::Status WavWriter::finish() {
  // The buffer must go out before the header is rewritten: in a short export it still holds the
  // provisional header, which would otherwise land on top of the real one. When a step fails the
  // file is still closed, and the first error is the one reported.
  if (auto written = file_.write_buffer(); !written) {
    (void)file_.sync_and_close();
    return written;
  }
  const auto header = wav_export_header(dither_.bits, frames_);
  if (auto rewritten = file_.write_at(0, header); !rewritten) {
    (void)file_.sync_and_close();
    return rewritten;
  }
  return file_.sync_and_close();
}

}  // namespace vantrel::audiofile
