/*
 * Cuts pushed stereo samples into blocks, codes each block as one FLAC frame and appends the
 * frames to the export file. Float input is quantized, buffered until a block is full, widened
 * into left, right, side and mid channels, analysed, and written through a bit writer that shares
 * one frame buffer with the checksum functions. A checksum reads that buffer, so the bit writer
 * has to be aligned first. Finishing codes the short last block and then rewrites the stream
 * header, whose totals and frame sizes are known only by then.
 */
#include "audiofile/flac_encoder.hpp"

#include <algorithm>
#include <cstring>

namespace vantrel::audiofile {

namespace {

// The values go unchanged into the frame header's 4-bit channel field, where independent channels
// are coded as their count minus one, hence 1 for stereo.
enum ChannelAssignment : std::uint32_t { independent = 1, left_side = 8, right_side = 9, mid_side = 10 };

constexpr std::array<std::uint8_t, 256> make_crc8_table() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    // Bits shifted past bit 7 stay in crc, but the test looks at bit 7 alone and the final cast
    // drops them. For i = 1, seven shifts give 0x80 and the eighth gives 0x107, stored as 0x07.
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) : (crc << 1);
    table[i] = static_cast<std::uint8_t>(crc);
  }
  return table;
}
// kCrc16[k][b]: the CRC-16 of byte b followed by k zero bytes, so eight
// bytes at a time fold into the CRC with one look-up each.
constexpr std::array<std::array<std::uint16_t, 256>, 8> make_crc16_tables() {
  std::array<std::array<std::uint16_t, 256>, 8> tables{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x8005) : (crc << 1);
    tables[0][i] = static_cast<std::uint16_t>(crc);
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      const unsigned last = tables[k - 1][i];
      // Feeds one more zero byte through the ordinary byte step, so row k follows from row k - 1.
      tables[k][i] = static_cast<std::uint16_t>((last << 8) ^ tables[0][last >> 8]);
    }
  }
  return tables;
}
constexpr auto kCrc8 = make_crc8_table();
constexpr auto kCrc16 = make_crc16_tables();

std::uint8_t crc8(std::span<const std::uint8_t> bytes) {
  std::uint8_t crc = 0;
  for (std::uint8_t byte : bytes) crc = kCrc8[crc ^ byte];
  return crc;
}
std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
  unsigned crc = 0;
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 8; left -= 8, p += 8) {
    // The two CRC bytes overlap the first two message bytes, so they are XORed into those indexes.
    // p[0] has seven bytes after it and takes row 7, while p[7] has none and takes row 0.
    crc = kCrc16[7][p[0] ^ (crc >> 8)] ^ kCrc16[6][p[1] ^ (crc & 0xFF)] ^ kCrc16[5][p[2]] ^ kCrc16[4][p[3]] ^
          kCrc16[3][p[4]] ^ kCrc16[2][p[5]] ^ kCrc16[1][p[6]] ^ kCrc16[0][p[7]];
  }
  // The mask keeps crc within 16 bits; without it, crc >> 8 could index past the 256 entries.
  for (; left > 0; --left, ++p) crc = ((crc << 8) & 0xFFFF) ^ kCrc16[0][(crc >> 8) ^ *p];
  return static_cast<std::uint16_t>(crc);
}

std::uint64_t low_bits(std::int64_t value, unsigned width) {
  // A 64-bit shift by 64 is undefined, so that width takes 0 - 1, which is all ones. At width 16,
  // -3 becomes 0xFFFD.
  return static_cast<std::uint64_t>(value) & ((width >= 64 ? 0 : (std::uint64_t{1} << width)) - 1);
}

// The frame number in FLAC's UTF-8-like code.
void put_frame_number(BitWriter& writer, std::uint64_t number) {
  if (number < 0x80) {
    writer.put(number, 8);
    return;
  }
  // Each continuation byte carries 6 bits, so two to six bytes hold 11, 16, 21, 26 and 31 bits.
  // The number must therefore stay below 2^31.
  const unsigned bytes = number < 0x800       ? 2
                         : number < 0x10000   ? 3
                         : number < 0x200000  ? 4
                         : number < 0x4000000 ? 5
                                              : 6;
  // The lead byte starts with as many ones as there are bytes. For 300, two bytes give the prefix
  // 0xC0, then 0xC0 | 4 = 0xC4 and 0x80 | 44 = 0xAC.
  const std::uint64_t prefix = (0xFF00u >> bytes) & 0xFFu;
  writer.put(prefix | (number >> (6 * (bytes - 1))), 8);
  for (unsigned i = bytes - 1; i-- > 0;) writer.put(0x80 | ((number >> (6 * i)) & 0x3F), 8);
}

}  // namespace

// --- bits ---------------------------------------------------------------------

void BitWriter::zeros(std::uint64_t count) {
  // Split up because one put takes at most 63 bits. The last put may have a count of 0, which
  // changes nothing.
  for (; count > 32; count -= 32) put(0, 32);
  put(0, static_cast<unsigned>(count));
}

// Moves the pending bits to the top of a word, which also shifts out stale higher bits and leaves
// zeros as padding. All 8 bytes are stored, but size_ advances only over those in use: 13 pending
// bits count as 2 bytes. With nothing pending, free_ is 64 and the shift would be undefined, hence
// the test.
void BitWriter::align() {
  const unsigned used = 64 - free_;
  if (used > 0) {
    make_room();
    const std::uint64_t word = __builtin_bswap64(pending_ << free_);
    std::memcpy(out_.data() + size_, &word, 8);
    size_ += (used + 7) / 8;
    pending_ = 0;
    free_ = 64;
  }
  // Cuts off the spare room make_room added, so the list ends at the last written byte and a
  // checksum over it covers nothing else.
  out_.resize(size_);
}

// --- subframes ----------------------------------------------------------------

namespace {

// The Rice codes of one partition's residuals of a fixed predictor order, for
// the samples from `begin` (at least the order) to `end`.
template <std::uint32_t Order>
void put_residuals(BitWriter& writer, const std::int64_t* s, std::size_t begin, std::size_t end,
                   unsigned parameter) {
  // The order is a template argument, so the predictor is chosen at compile time and not once per
  // sample. For samples 10, 12, 15, order 2 gives the last one the residual 15 - 24 + 10 = 1.
  for (std::size_t i = begin; i < end; ++i) {
    std::int64_t e;
    if constexpr (Order == 0) {
      e = s[i];
    } else if constexpr (Order == 1) {
      e = s[i] - s[i - 1];
    } else if constexpr (Order == 2) {
      e = s[i] - 2 * s[i - 1] + s[i - 2];
    } else if constexpr (Order == 3) {
      e = s[i] - 3 * s[i - 1] + 3 * s[i - 2] - s[i - 3];
    } else {
      e = s[i] - 4 * s[i - 1] + 6 * s[i - 2] - 4 * s[i - 3] + s[i - 4];
    }
    writer.rice(zigzag(e), parameter);
  }
}

template <std::uint32_t Order>
void put_partitions(BitWriter& writer, std::span<const std::int64_t> x, const SubframePlan& plan,
                    bool rice2) {
  // The block length must be a multiple of the partition count, or the samples left over would not
  // be coded. The first partition is shorter by the order, because its warm-up samples are already
  // written raw: 4096 samples at partition order 3 and predictor order 2 give 510 residuals, then
  // 512 in each later partition.
  const std::size_t length = x.size() >> plan.partition_order;
  std::size_t begin = Order;
  for (std::size_t j = 0; j < plan.parameters.size(); ++j) {
    const std::uint32_t k = plan.parameters[j];
    writer.put(k, rice2 ? 5 : 4);
    const std::size_t end = (j + 1) * length;
    put_residuals<Order>(writer, x.data(), begin, end, k);
    begin = end;
  }
}

}  // namespace

void write_subframe(BitWriter& writer, std::span<const std::int64_t> x, std::uint32_t width,
                    const SubframePlan& plan) {
  switch (plan.kind) {
    case SubframePlan::Kind::constant:
      writer.put(0x00, 8);
      writer.put(low_bits(plan.value, width), width);
      return;
    case SubframePlan::Kind::verbatim:
      // The header byte is a zero bit, a 6-bit type and a zero flag for no wasted bits, so type 1
      // appears as 0x02.
      writer.put(0x02, 8);
      for (std::int64_t v : x) writer.put(low_bits(v, width), width);
      return;
    case SubframePlan::Kind::fixed:
      break;
  }
  // Fixed types start at 8, and the order is added to the type: order 2 is type 10, written as
  // 0x14.
  writer.put(0x10 | (plan.order << 1), 8);
  for (std::uint32_t i = 0; i < plan.order; ++i) writer.put(low_bits(x[i], width), width);
  // The coding method holds for the whole subframe, so a single parameter above 14 gives every
  // partition a 5-bit field.
  const bool rice2 = std::any_of(plan.parameters.begin(), plan.parameters.end(),
                                 [](std::uint32_t k) { return k > kRiceLimit; });
  writer.put(rice2 ? 1 : 0, 2);
  writer.put(plan.partition_order, 4);
  using PutPartitions = void (*)(BitWriter&, std::span<const std::int64_t>, const SubframePlan&, bool);
  static constexpr PutPartitions kByOrder[] = {put_partitions<0>, put_partitions<1>, put_partitions<2>,
                                               put_partitions<3>, put_partitions<4>};
  // Turns the run-time order into a template instance; the clamp keeps the index inside the table.
  kByOrder[std::min<std::uint32_t>(plan.order, 4)](writer, x, plan, rice2);
}

std::array<std::uint8_t, 38> streaminfo_block(std::uint32_t bits, std::uint64_t total_samples,
                                              std::uint32_t min_frame_size, std::uint32_t max_frame_size) {
  std::vector<std::uint8_t> bytes;
  BitWriter writer(bytes);
  writer.put(0x80, 8);  // the last metadata block, type STREAMINFO
  // The body's length without the 4-byte header. The fields below add up to 272 bits, which is 34
  // bytes.
  writer.put(34, 24);
  writer.put(kFlacBlockSize, 16);
  writer.put(kFlacBlockSize, 16);
  writer.put(min_frame_size, 24);
  writer.put(max_frame_size, 24);
  writer.put(48000, 20);
  // Channels and bit depth are both stored minus one.
  writer.put(1, 3);
  writer.put(bits - 1, 5);
  // The 36-bit total goes out as its high 4 bits and then its low 32, as put drops the bits above
  // its count.
  writer.put(total_samples >> 32, 4);
  writer.put(total_samples, 32);
  for (int i = 0; i < 4; ++i) writer.put(0, 32);  // no MD5 signature
  writer.align();
  std::array<std::uint8_t, 38> block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

// --- the encoder --------------------------------------------------------------

FlacEncoder::FlacEncoder(ExportFile file, std::uint32_t bits) : file_(std::move(file)), bits_(bits) {
  left_.reserve(kFlacBlockSize);
  right_.reserve(kFlacBlockSize);
  for (auto& channel : wide_) channel.reserve(kFlacBlockSize);
  // Two verbatim 24-bit channels take 4096 * 2 * 3 = 24576 bytes, so such a frame fits without
  // reallocating.
  frame_.reserve(32768);
}

base::Result<FlacEncoder> new_flac_encoder(ExportFile file, std::uint32_t bits) {
  FlacEncoder encoder(std::move(file), bits);
  static constexpr std::uint8_t kMarker[] = {'f', 'L', 'a', 'C'};
  if (auto written = encoder.file_.append(kMarker); !written) return base::fail(written.error());
  // Holds the place right after the 4-byte marker; finish overwrites it at offset 4 with a block
  // of the same size.
  if (auto written = encoder.file_.append(streaminfo_block(bits, 0, 0, 0)); !written) {
    return base::fail(written.error());
  }
  return encoder;
}

base::Status FlacEncoder::push(std::span<const std::int32_t> left, std::span<const std::int32_t> right) {
  std::size_t at = 0;
  while (at < left.size()) {
    // Fills the block at most to its end. With 100 samples buffered, a push of 5000 takes 3996,
    // encodes a frame and leaves 1004 buffered.
    const std::size_t take = std::min(left.size() - at, kFlacBlockSize - left_.size());
    left_.insert(left_.end(), left.begin() + static_cast<std::ptrdiff_t>(at),
                 left.begin() + static_cast<std::ptrdiff_t>(at + take));
    right_.insert(right_.end(), right.begin() + static_cast<std::ptrdiff_t>(at),
                  right.begin() + static_cast<std::ptrdiff_t>(at + take));
    at += take;
    if (left_.size() == kFlacBlockSize) {
      if (auto encoded = encode_frame(); !encoded) return encoded;
    }
  }
  return {};
}

// Needs at least one buffered sample, since the analysis does.
base::Status FlacEncoder::encode_frame() {
  const std::size_t n = left_.size();
  auto& [L, R, S, M] = wide_;
  for (auto& channel : wide_) channel.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t l = left_[i];
    const std::int64_t r = right_[i];
    L[i] = l;
    R[i] = r;
    S[i] = l - r;
    // The shift drops the lowest bit of the sum, but the side has the same parity, so nothing is
    // lost. For l = 5 and r = 2, side and mid are both 3; the sum is 2 * 3 + 1 = 7, and l = (7 +
    // 3) / 2 = 5.
    M[i] = (l + r) >> 1;
  }
  // The side needs one more bit: the difference of two 16-bit samples reaches 65535 either way.
  analysis_.analyse({L, R, S, M}, {bits_, bits_, bits_ + 1, bits_});
  const SubframePlan& l = analysis_.plan(0);
  const SubframePlan& r = analysis_.plan(1);
  const SubframePlan& s = analysis_.plan(2);
  const SubframePlan& m = analysis_.plan(3);

  ChannelAssignment assignment = independent;
  std::uint64_t cost = add_bits(l.bits, r.bits);
  // The comparisons are strict, so on a tie the earlier assignment stays, independent first.
  if (add_bits(l.bits, s.bits) < cost) {
    assignment = left_side;
    cost = add_bits(l.bits, s.bits);
  }
  if (add_bits(r.bits, s.bits) < cost) {
    assignment = right_side;
    cost = add_bits(r.bits, s.bits);
  }
  if (add_bits(m.bits, s.bits) < cost) assignment = mid_side;

  frame_.clear();
  BitWriter writer(frame_);
  const bool full = n == kFlacBlockSize;
  // The sync code with the fixed-blocking bit at zero, which is why the header counts frames and
  // not samples.
  writer.put(0xFFF8, 16);
  // Code 12 means 4096 samples; code 7 announces a 16-bit length minus one after the frame number.
  writer.put(full ? 12 : 7, 4);
  writer.put(10, 4);  // 48 kHz
  writer.put(assignment, 4);
  writer.put(bits_ == 16 ? 4 : 6, 3);
  writer.put(0, 1);
  put_frame_number(writer, frame_number_);
  if (!full) writer.put(n - 1, 16);
  // The header is already whole bytes, so this adds no padding; it moves pending bits into frame_
  // for the CRC-8.
  writer.align();
  writer.put(crc8(frame_), 8);
  switch (assignment) {
    case independent:
      write_subframe(writer, L, bits_, l);
      write_subframe(writer, R, bits_, r);
      break;
    case left_side:
      write_subframe(writer, L, bits_, l);
      write_subframe(writer, S, bits_ + 1, s);
      break;
    case right_side:
      // In this assignment the side comes first in the stream, before the right channel.
      write_subframe(writer, S, bits_ + 1, s);
      write_subframe(writer, R, bits_, r);
      break;
    case mid_side:
      write_subframe(writer, M, bits_, m);
      write_subframe(writer, S, bits_ + 1, s);
      break;
  }
  // Pads the last subframe to a byte, so that the CRC-16 covers the whole frame so far, header and
  // CRC-8 included.
  writer.align();
  writer.put(crc16(frame_), 16);
  writer.align();

  // Counters and sample buffers change only after the append succeeds, so a failed frame is not
  // counted.
  if (auto written = file_.append(frame_); !written) return written;
  const auto size = static_cast<std::uint32_t>(frame_.size());
  min_frame_size_ = std::min(min_frame_size_, size);
  max_frame_size_ = std::max(max_frame_size_, size);
  total_samples_ += n;
  frame_number_ += 1;
  left_.clear();
  right_.clear();
  return {};
}

base::Status FlacEncoder::finish() {
  if (!left_.empty()) {
    if (auto encoded = encode_frame(); !encoded) return encoded;
  }
  // With no frame, the minimum still has its starting value of all ones, so both sizes are written
  // as 0, meaning unknown.
  const bool any = frame_number_ > 0;
  // The buffer may still hold the first STREAMINFO, so it is written out before that block is
  // replaced.
  if (auto written = file_.write_buffer(); !written) return written;
  return file_.write_at(
      4, streaminfo_block(bits_, total_samples_, any ? min_frame_size_ : 0, any ? max_frame_size_ : 0));
}

// --- the writer ---------------------------------------------------------------

base::Result<std::unique_ptr<ExportWriter>> open_flac_writer(const std::filesystem::path& path,
                                                             std::uint32_t bits, FileCreation creation) {
  auto file = ExportFile::create(path, creation);
  if (!file) return base::fail(file.error());
  auto encoder = new_flac_encoder(std::move(*file), bits);
  if (!encoder) return base::fail(encoder.error());
  return std::make_unique<FlacWriter>(std::move(*encoder), bits);
}

FlacWriter::FlacWriter(FlacEncoder encoder, std::uint32_t bits) : encoder_(std::move(encoder)) {
  dither_.bits = bits;
}

base::Status FlacWriter::write(std::span<const float> left, std::span<const float> right) {
  quantize_samples(dither_, left, left_);
  quantize_samples(dither_, right, right_);
  return encoder_.push(left_, right_);
}

base::Status FlacWriter::finish() {
  // The file is closed even when encoding fails, and the encoder's error is returned rather than
  // the result of closing.
  if (auto finished = encoder_.finish(); !finished) {
    (void)encoder_.file().sync_and_close();
    return finished;
  }
  return encoder_.file().sync_and_close();
}

}  // namespace vantrel::audiofile
