#include "audiofile/flac_encoder.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vantrel::audiofile {

namespace {

constexpr std::uint64_t kMaxBits = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kMaxPartitionOrder = 8;
constexpr std::uint32_t kMaxFixedOrder = 4;
constexpr std::uint32_t kRiceLimit = 14;  // the largest parameter 4 bits can carry (15 escapes)

enum ChannelAssignment : std::uint32_t { independent = 1, left_side = 8, right_side = 9, mid_side = 10 };

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMaxBits - b ? kMaxBits : a + b; }

constexpr std::array<std::uint8_t, 256> make_crc8_table() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) : (crc << 1);
    table[i] = static_cast<std::uint8_t>(crc);
  }
  return table;
}
constexpr std::array<std::uint16_t, 256> make_crc16_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x8005) : (crc << 1);
    table[i] = static_cast<std::uint16_t>(crc);
  }
  return table;
}
constexpr auto kCrc8 = make_crc8_table();
constexpr auto kCrc16 = make_crc16_table();

std::uint8_t crc8(std::span<const std::uint8_t> bytes) {
  std::uint8_t crc = 0;
  for (std::uint8_t byte : bytes) crc = kCrc8[crc ^ byte];
  return crc;
}
std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (std::uint8_t byte : bytes) crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc16[(crc >> 8) ^ byte]);
  return crc;
}

std::uint64_t zigzag(std::int64_t e) {
  return (static_cast<std::uint64_t>(e) << 1) ^ static_cast<std::uint64_t>(e >> 63);
}

std::uint64_t low_bits(std::int64_t value, unsigned width) {
  return static_cast<std::uint64_t>(value) & ((width >= 64 ? 0 : (std::uint64_t{1} << width)) - 1);
}

unsigned highest_bit(std::uint64_t value) { return 63u - static_cast<unsigned>(__builtin_clzll(value)); }

// The cheapest Rice parameter of a partition of c values summing to t, and its cost.
struct RiceChoice {
  std::uint32_t parameter;
  std::uint64_t cost;
};
RiceChoice choose_rice(std::uint64_t c, std::uint64_t t) {
  const unsigned w = t < c ? 0u : std::min(highest_bit(t / c), 30u);
  const unsigned first = w == 0 ? 0u : w - 1;
  const unsigned last = std::min(w, 29u) + 1;
  RiceChoice best{first, kMaxBits};
  for (unsigned k = first; k <= last; ++k) {
    const std::uint64_t cost = (k + 1) * c + (t >> k);
    if (cost < best.cost) best = {k, cost};
  }
  return best;
}

// The frame number in FLAC's UTF-8-like code.
void put_frame_number(BitWriter& writer, std::uint64_t number) {
  if (number < 0x80) {
    writer.put(number, 8);
    return;
  }
  const unsigned bytes = number < 0x800       ? 2
                         : number < 0x10000   ? 3
                         : number < 0x200000  ? 4
                         : number < 0x4000000 ? 5
                                              : 6;
  const std::uint64_t prefix = (0xFF00u >> bytes) & 0xFFu;
  writer.put(prefix | (number >> (6 * (bytes - 1))), 8);
  for (unsigned i = bytes - 1; i-- > 0;) writer.put(0x80 | ((number >> (6 * i)) & 0x3F), 8);
}

}  // namespace

// --- bits ---------------------------------------------------------------------

void BitWriter::put(std::uint64_t value, unsigned count) {
  if (count == 0) return;
  pending_ = (pending_ << count) | (value & ((std::uint64_t{1} << count) - 1));
  pending_bits_ += count;
  while (pending_bits_ >= 8) {
    pending_bits_ -= 8;
    out_.push_back(static_cast<std::uint8_t>(pending_ >> pending_bits_));
  }
}

void BitWriter::zeros(std::uint64_t count) {
  for (; count > 32; count -= 32) put(0, 32);
  put(0, static_cast<unsigned>(count));
}

void BitWriter::align() {
  if (pending_bits_ > 0) put(0, 8 - pending_bits_);
}

// --- subframes ----------------------------------------------------------------

std::vector<std::int64_t> fixed_residuals(std::span<const std::int64_t> x, std::uint32_t order) {
  std::vector<std::int64_t> e;
  if (x.size() <= order) return e;
  e.resize(x.size() - order);
  const std::int64_t* s = x.data();
  std::int64_t* out = e.data();
  const std::size_t n = x.size();
  switch (order) {
    case 0:
      for (std::size_t i = 0; i < n; ++i) out[i] = s[i];
      break;
    case 1:
      for (std::size_t i = 1; i < n; ++i) out[i - 1] = s[i] - s[i - 1];
      break;
    case 2:
      for (std::size_t i = 2; i < n; ++i) out[i - 2] = s[i] - 2 * s[i - 1] + s[i - 2];
      break;
    case 3:
      for (std::size_t i = 3; i < n; ++i) out[i - 3] = s[i] - 3 * s[i - 1] + 3 * s[i - 2] - s[i - 3];
      break;
    default:
      for (std::size_t i = 4; i < n; ++i)
        out[i - 4] = s[i] - 4 * s[i - 1] + 6 * s[i - 2] - 4 * s[i - 3] + s[i - 4];
      break;
  }
  return e;
}

SubframePlan analyse_subframe(std::span<const std::int64_t> x, std::uint32_t width) {
  const std::size_t n = x.size();
  SubframePlan best;
  if (std::all_of(x.begin(), x.end(), [&](std::int64_t v) { return v == x[0]; })) {
    best.kind = SubframePlan::Kind::constant;
    best.value = x[0];
    best.bits = width + 8;
    return best;
  }
  best.kind = SubframePlan::Kind::verbatim;
  best.bits = sat_add(static_cast<std::uint64_t>(n) * width, 8);

  const std::uint32_t max_order = static_cast<std::uint32_t>(std::min<std::size_t>(n - 1, kMaxFixedOrder));
  std::vector<std::uint64_t> sums;
  std::vector<std::uint64_t> counts;
  for (std::uint32_t d = 0; d <= max_order; ++d) {
    std::vector<std::int64_t> e = fixed_residuals(x, d);

    std::uint32_t finest = 0;
    while (finest < kMaxPartitionOrder && n % (std::size_t{1} << (finest + 1)) == 0 &&
           (n >> (finest + 1)) > d) {
      ++finest;
    }
    // Sums of the finest partitions; each coarser order merges neighbours.
    const std::size_t parts = std::size_t{1} << finest;
    const std::size_t length = n >> finest;
    sums.assign(parts, 0);
    counts.assign(parts, length);
    counts[0] = length - d;
    for (std::size_t j = 0, i = 0; j < parts; ++j) {
      std::uint64_t t = 0;
      for (const std::size_t end = (j + 1) * length - d; i < end; ++i) t += zigzag(e[i]);
      sums[j] = t;
    }
    std::uint64_t best_total = kMaxBits;
    std::uint32_t best_order = 0;
    std::vector<std::uint64_t> level_sums = sums;
    std::vector<std::uint64_t> level_counts = counts;
    std::array<std::uint64_t, kMaxPartitionOrder + 1> totals{};
    for (std::uint32_t p = finest + 1; p-- > 0;) {
      const std::size_t count = std::size_t{1} << p;
      if (p < finest) {
        for (std::size_t j = 0; j < count; ++j) {
          level_sums[j] = level_sums[2 * j] + level_sums[2 * j + 1];
          level_counts[j] = level_counts[2 * j] + level_counts[2 * j + 1];
        }
      }
      std::uint64_t total = 0;
      for (std::size_t j = 0; j < count; ++j) total += choose_rice(level_counts[j], level_sums[j]).cost + 5;
      totals[p] = total;
    }
    for (std::uint32_t p = 0; p <= finest; ++p) {
      if (totals[p] < best_total) {
        best_total = totals[p];
        best_order = p;
      }
    }
    const std::uint64_t size = sat_add(best_total, static_cast<std::uint64_t>(d) * width + 14);
    if (size < best.bits) {
      best.kind = SubframePlan::Kind::fixed;
      best.order = d;
      best.partition_order = best_order;
      best.bits = size;
      best.residuals = std::move(e);
      // The chosen order's parameters, from the finest sums merged up to it.
      const std::size_t count = std::size_t{1} << best_order;
      const std::size_t group = parts / count;
      best.parameters.assign(count, 0);
      for (std::size_t j = 0; j < count; ++j) {
        std::uint64_t t = 0;
        std::uint64_t c = 0;
        for (std::size_t g = j * group; g < (j + 1) * group; ++g) {
          t += sums[g];
          c += counts[g];
        }
        best.parameters[j] = choose_rice(c, t).parameter;
      }
    }
  }
  return best;
}

void write_subframe(BitWriter& writer, std::span<const std::int64_t> x, std::uint32_t width,
                    const SubframePlan& plan) {
  switch (plan.kind) {
    case SubframePlan::Kind::constant:
      writer.put(0x00, 8);
      writer.put(low_bits(plan.value, width), width);
      return;
    case SubframePlan::Kind::verbatim:
      writer.put(0x02, 8);
      for (std::int64_t v : x) writer.put(low_bits(v, width), width);
      return;
    case SubframePlan::Kind::fixed:
      break;
  }
  writer.put(0x10 | (plan.order << 1), 8);
  for (std::uint32_t i = 0; i < plan.order; ++i) writer.put(low_bits(x[i], width), width);
  const bool rice2 = std::any_of(plan.parameters.begin(), plan.parameters.end(),
                                 [](std::uint32_t k) { return k > kRiceLimit; });
  writer.put(rice2 ? 1 : 0, 2);
  writer.put(plan.partition_order, 4);
  const std::size_t count = plan.parameters.size();
  const std::size_t length = x.size() >> plan.partition_order;
  std::size_t i = 0;
  for (std::size_t j = 0; j < count; ++j) {
    const std::uint32_t k = plan.parameters[j];
    writer.put(k, rice2 ? 5 : 4);
    for (const std::size_t end = (j + 1) * length - plan.order; i < end; ++i) {
      const std::uint64_t u = zigzag(plan.residuals[i]);
      const std::uint64_t q = u >> k;
      if (q + 1 + k <= 32) {
        // The usual case in one call: q zeros, the stop bit, the low k bits.
        writer.put((std::uint64_t{1} << k) | (u & ((std::uint64_t{1} << k) - 1)),
                   static_cast<unsigned>(q + 1 + k));
      } else {
        writer.zeros(q);
        writer.put(1, 1);
        writer.put(u, k);
      }
    }
  }
}

std::array<std::uint8_t, 38> streaminfo_block(std::uint32_t bits, std::uint64_t total_samples,
                                              std::uint32_t min_frame_size, std::uint32_t max_frame_size) {
  std::vector<std::uint8_t> bytes;
  BitWriter writer(bytes);
  writer.put(0x80, 8);  // the last metadata block, type STREAMINFO
  writer.put(34, 24);
  writer.put(kFlacBlockSize, 16);
  writer.put(kFlacBlockSize, 16);
  writer.put(min_frame_size, 24);
  writer.put(max_frame_size, 24);
  writer.put(48000, 20);
  writer.put(1, 3);
  writer.put(bits - 1, 5);
  writer.put(total_samples >> 32, 4);
  writer.put(total_samples, 32);
  for (int i = 0; i < 4; ++i) writer.put(0, 32);  // no MD5 signature
  std::array<std::uint8_t, 38> block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

// --- the encoder --------------------------------------------------------------

FlacEncoder::FlacEncoder(ExportFile file, std::uint32_t bits) : file_(std::move(file)), bits_(bits) {
  left_.reserve(kFlacBlockSize);
  right_.reserve(kFlacBlockSize);
  for (auto& channel : wide_) channel.reserve(kFlacBlockSize);
  frame_.reserve(32768);
}

base::Result<FlacEncoder> new_flac_encoder(ExportFile file, std::uint32_t bits) {
  FlacEncoder encoder(std::move(file), bits);
  static constexpr std::uint8_t kMarker[] = {'f', 'L', 'a', 'C'};
  if (auto written = encoder.file_.append(kMarker); !written) return base::fail(written.error());
  if (auto written = encoder.file_.append(streaminfo_block(bits, 0, 0, 0)); !written) {
    return base::fail(written.error());
  }
  return encoder;
}

base::Status FlacEncoder::push(std::span<const std::int32_t> left, std::span<const std::int32_t> right) {
  std::size_t at = 0;
  while (at < left.size()) {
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

base::Status FlacEncoder::encode_frame() {
  const std::size_t n = left_.size();
  auto& [L, R, S, M] = wide_;
  L.assign(left_.begin(), left_.end());
  R.assign(right_.begin(), right_.begin() + static_cast<std::ptrdiff_t>(n));
  S.resize(n);
  M.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    S[i] = L[i] - R[i];
    M[i] = (L[i] + R[i]) >> 1;
  }
  const SubframePlan l = analyse_subframe(L, bits_);
  const SubframePlan r = analyse_subframe(R, bits_);
  const SubframePlan s = analyse_subframe(S, bits_ + 1);
  const SubframePlan m = analyse_subframe(M, bits_);

  ChannelAssignment assignment = independent;
  std::uint64_t cost = sat_add(l.bits, r.bits);
  if (sat_add(l.bits, s.bits) < cost) {
    assignment = left_side;
    cost = sat_add(l.bits, s.bits);
  }
  if (sat_add(r.bits, s.bits) < cost) {
    assignment = right_side;
    cost = sat_add(r.bits, s.bits);
  }
  if (sat_add(m.bits, s.bits) < cost) assignment = mid_side;

  frame_.clear();
  BitWriter writer(frame_);
  const bool full = n == kFlacBlockSize;
  writer.put(0xFFF8, 16);
  writer.put(full ? 12 : 7, 4);
  writer.put(10, 4);  // 48 kHz
  writer.put(assignment, 4);
  writer.put(bits_ == 16 ? 4 : 6, 3);
  writer.put(0, 1);
  put_frame_number(writer, frame_number_);
  if (!full) writer.put(n - 1, 16);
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
      write_subframe(writer, S, bits_ + 1, s);
      write_subframe(writer, R, bits_, r);
      break;
    case mid_side:
      write_subframe(writer, M, bits_, m);
      write_subframe(writer, S, bits_ + 1, s);
      break;
  }
  writer.align();
  writer.put(crc16(frame_), 16);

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
  const bool any = frame_number_ > 0;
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
  if (auto finished = encoder_.finish(); !finished) {
    (void)encoder_.file().sync_and_close();
    return finished;
  }
  return encoder_.file().sync_and_close();
}

}  // namespace vantrel::audiofile
