#pragma once
// Our own FLAC encoder: stereo at 48000 Hz, 16 or 24 bits, fixed blocks of
// 4096 samples. Each frame takes the cheapest of the four stereo codings and
// each subframe the cheapest of CONSTANT, VERBATIM and the FIXED predictors of
// orders 0 to 4 with Rice-coded residuals (no LPC, no wasted bits, no escape
// partitions). The stream is "fLaC" and one STREAMINFO block, written first
// and rewritten with the totals at the end.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "audiofile/export_writer.hpp"
#include "audiofile/flac_analysis.hpp"

namespace vantrel::audiofile {

inline constexpr std::size_t kFlacBlockSize = 4096;

// Creates the file and writes the stream's start; bits is 16 or 24.
base::Result<std::unique_ptr<ExportWriter>> open_flac_writer(const std::filesystem::path& path,
                                                             std::uint32_t bits,
                                                             FileCreation creation = FileCreation::replace);

// Appends bits most significant first to a byte list, a 64-bit word at a
// time; the list holds every byte written once `align` has run.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out), size_(out.size()) {}
  // The low `count` bits of value, count at most 63.
  void put(std::uint64_t value, unsigned count);
  // `count` zero bits.
  void zeros(std::uint64_t count);
  // The Rice code of an unsigned value: value >> parameter zeros, a one, then
  // the low `parameter` bits.
  void rice(std::uint64_t value, unsigned parameter);
  // Zero bits up to the next byte boundary, and every byte into the list.
  void align();

 private:
  void make_room();
  void store(std::uint64_t word);

  std::vector<std::uint8_t>& out_;
  std::size_t size_;           // bytes of the list written so far
  std::uint64_t pending_ = 0;  // its low 64 - free_ bits are still to write
  unsigned free_ = 64;
};

// The list grows a few kilobytes at a time (within its capacity where it
// can), so a word can always go in whole and little is zeroed needlessly.
inline void BitWriter::make_room() {
  if (out_.size() < size_ + 8) out_.resize(std::max(size_ + 8, std::min(out_.capacity(), size_ + 4096)));
}

inline void BitWriter::store(std::uint64_t word) {
  make_room();
  word = __builtin_bswap64(word);
  std::memcpy(out_.data() + size_, &word, 8);
  size_ += 8;
}

inline void BitWriter::put(std::uint64_t value, unsigned count) {
  value &= (std::uint64_t{1} << count) - 1;
  if (count < free_) {
    pending_ = (pending_ << count) | value;
    free_ -= count;
    return;
  }
  // The word fills up: its last free_ bits are value's highest ones, and the
  // rest of value stays pending (bits above those are shifted out later).
  const unsigned rest = count - free_;
  store((pending_ << free_) | (value >> rest));
  pending_ = value;
  free_ = 64 - rest;
}

inline void BitWriter::rice(std::uint64_t value, unsigned parameter) {
  const std::uint64_t low = value & ((std::uint64_t{1} << parameter) - 1);
  const std::uint64_t zero_bits = value >> parameter;
  if (zero_bits + parameter < 63) {
    // The usual case in one call: the zeros lead the stop bit and the low bits.
    put((std::uint64_t{1} << parameter) | low, static_cast<unsigned>(zero_bits + 1 + parameter));
    return;
  }
  zeros(zero_bits);
  put(1, 1);
  put(low, parameter);
}

// Appends the subframe as planned, its residuals worked out from the samples.
void write_subframe(BitWriter& writer, std::span<const std::int64_t> samples, std::uint32_t width,
                    const SubframePlan& plan);

// The 38-byte STREAMINFO metadata block, marked as the last one.
std::array<std::uint8_t, 38> streaminfo_block(std::uint32_t bits, std::uint64_t total_samples,
                                              std::uint32_t min_frame_size, std::uint32_t max_frame_size);

class FlacEncoder;

// Writes "fLaC" and a STREAMINFO with total 0 and frame sizes 0 into the
// file's buffer, and gives the encoder with empty buffers; bits is 16 or 24.
base::Result<FlacEncoder> new_flac_encoder(ExportFile file, std::uint32_t bits);

class FlacEncoder {
 public:
  // Appends samples (right at least as long as left), encoding every full block.
  base::Status push(std::span<const std::int32_t> left, std::span<const std::int32_t> right);
  // Encodes the buffered samples as one frame and empties the buffers.
  base::Status encode_frame();
  // Encodes what is buffered and rewrites STREAMINFO; the file stays open.
  base::Status finish();

  ExportFile& file() { return file_; }

 private:
  FlacEncoder(ExportFile file, std::uint32_t bits);
  friend base::Result<FlacEncoder> new_flac_encoder(ExportFile file, std::uint32_t bits);

  ExportFile file_;
  std::vector<std::int32_t> left_;
  std::vector<std::int32_t> right_;
  std::uint64_t total_samples_ = 0;
  std::uint64_t frame_number_ = 0;
  std::uint32_t min_frame_size_ = 0xFFFFFFFFu;
  std::uint32_t max_frame_size_ = 0;
  std::uint32_t bits_;
  std::vector<std::int64_t> wide_[4];  // left, right, side, mid
  BlockAnalysis analysis_;
  std::vector<std::uint8_t> frame_;
};

// The FLAC `ExportWriter`: dithers the float mix to integers for the encoder.
class FlacWriter final : public ExportWriter {
 public:
  FlacWriter(FlacEncoder encoder, std::uint32_t bits);

  base::Status write(std::span<const float> left, std::span<const float> right) override;
  base::Status finish() override;

 private:
  FlacEncoder encoder_;
  std::vector<std::int32_t> left_;
  std::vector<std::int32_t> right_;
  Dither dither_;
};

}  // namespace vantrel::audiofile
