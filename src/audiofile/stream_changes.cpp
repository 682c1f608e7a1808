#include "audiofile/stream_changes.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "audiofile/little_endian.hpp"
#include "base/posix_file.hpp"

namespace vantrel::audiofile {

namespace {

// Beyond this the longest import is passed at any MPEG bit rate: 20 minutes
// at 448 kbit/s come to about 67 MB.
constexpr std::size_t mpeg_scan_bytes = 128u << 20;
// An Ogg page past this sample position, or this far into the file, lies
// beyond the longest import at any rate and bit rate Vorbis and Opus have.
constexpr std::uint64_t ogg_scan_samples = std::uint64_t{384000} * 1200;
constexpr off_t ogg_scan_bytes = off_t{256} << 20;

struct Format {
  int channels;
  std::uint32_t rate;
  friend bool operator==(const Format&, const Format&) = default;
};

StreamChange compare(const std::vector<Format>& formats) {
  if (formats.size() <= 1) return StreamChange::none;
  for (const Format& f : formats) {
    if (f.channels != formats[0].channels) return StreamChange::channels;
  }
  for (const Format& f : formats) {
    if (f.rate != formats[0].rate) return StreamChange::rate;
  }
  return StreamChange::more_links;
}

struct MpegFrame {
  int version;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  int layer;    // 3: layer I, 2: layer II, 1: layer III
  Format format;
  std::size_t length;

  bool same_stream(const MpegFrame& other) const {
    return version == other.version && layer == other.layer && format == other.format;
  }
};

std::optional<MpegFrame> mpeg_frame_at(const std::uint8_t* p) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version = (p[1] >> 3) & 3;
  const int layer = (p[1] >> 1) & 3;
  const int bitrate_index = p[2] >> 4;
  const int rate_index = (p[2] >> 2) & 3;
  const int padding = (p[2] >> 1) & 1;
  const int mode = p[3] >> 6;
  // Free-format frames (index 0) carry no length; such streams are rare and
  // are left to the decoder.
  if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) {
    return std::nullopt;
  }
  static constexpr std::uint32_t base_rates[3] = {44100, 48000, 32000};
  const std::uint32_t rate = base_rates[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  static constexpr std::uint16_t kbits[5][14] = {
      {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
      {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
      {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
      {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 layer I
      {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 layers II, III
  };
  const int table = version == 3 ? 3 - layer : (layer == 3 ? 3 : 4);
  const std::uint32_t bits = kbits[table][bitrate_index - 1] * 1000u;
  std::size_t length = 0;
  if (layer == 3) {
    length = (12 * bits / rate + static_cast<std::uint32_t>(padding)) * 4;
  } else if (layer == 2 || version == 3) {
    length = 144 * bits / rate + static_cast<std::uint32_t>(padding);
  } else {
    length = 72 * bits / rate + static_cast<std::uint32_t>(padding);
  }
  return MpegFrame{version, layer, Format{mode == 3 ? 1 : 2, rate}, length};
}

}  // namespace

StreamChange scan_ogg_links(int fd) {
  std::vector<Format> links;
  bool data_seen = true;  // a BOS page after data pages starts a new link
  bool link_has_audio = false;
  off_t offset = 0;
  while (offset < ogg_scan_bytes) {
    std::uint8_t page[27 + 255];
    if (base::pread_full(fd, page, 27, offset) != 27 || std::memcmp(page, "OggS", 4) != 0) break;
    const std::uint8_t segments = page[26];
    if (base::pread_full(fd, page + 27, segments, offset + 27) != segments) break;
    std::size_t body_size = 0;
    for (std::size_t i = 0; i < segments; ++i) body_size += page[27 + i];
    const off_t body = offset + 27 + segments;
    if ((page[5] & 0x02) != 0) {  // the first page of a logical stream
      if (data_seen) link_has_audio = false;
      data_seen = false;
      std::uint8_t head[19] = {};
      const ssize_t n = base::pread_full(fd, head, std::min(sizeof head, body_size), body);
      if (!link_has_audio && n >= 16 && std::memcmp(head, "\x01vorbis", 7) == 0) {
        links.push_back({head[11], get_u32(head + 12)});
        link_has_audio = true;
      } else if (!link_has_audio && n >= 10 && std::memcmp(head, "OpusHead", 8) == 0) {
        links.push_back({head[9], 48000});  // Opus always decodes at 48000 Hz
        link_has_audio = true;
      }
    } else {
      data_seen = true;
    }
    std::int64_t granule;
    std::memcpy(&granule, page + 6, 8);
    if (granule > 0 && static_cast<std::uint64_t>(granule) > ogg_scan_samples) break;
    offset = body + static_cast<off_t>(body_size);
  }
  return compare(links);
}

StreamChange scan_mpeg_frames(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size < 4) return StreamChange::none;
  const auto size = static_cast<std::size_t>(info.st_size);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return StreamChange::none;
  const auto* p = static_cast<const std::uint8_t*>(mapped);

  std::size_t pos = 0;
  if (size >= 10 && std::memcmp(p, "ID3", 3) == 0) {
    const std::size_t tag = (std::size_t{p[6] & 0x7Fu} << 21) | (std::size_t{p[7] & 0x7Fu} << 14) |
                            (std::size_t{p[8] & 0x7Fu} << 7) | std::size_t{p[9] & 0x7Fu};
    pos = 10 + tag + ((p[5] & 0x10) != 0 ? 10 : 0);
  }
  const std::size_t limit = std::min(size, pos + mpeg_scan_bytes);
  std::vector<Format> formats;
  std::optional<MpegFrame> last;
  while (pos + 4 <= limit) {
    const auto frame = mpeg_frame_at(p + pos);
    if (!frame) {
      ++pos;  // damaged or foreign bytes: look for the next frame
      continue;
    }
    const std::size_t end = pos + frame->length;
    // A frame counts when the next one follows it in the same stream, or
    // when it goes on the stream already found (the last frame before a tag).
    const auto next = end + 4 <= limit ? mpeg_frame_at(p + end) : std::nullopt;
    const bool confirmed = next && frame->same_stream(*next);
    if (!confirmed && !(last && frame->same_stream(*last) && end <= limit)) {
      ++pos;
      continue;
    }
    if (!last || !frame->same_stream(*last)) formats.push_back(frame->format);
    last = frame;
    pos = end;
  }
  ::munmap(mapped, size);
  const StreamChange change = compare(formats);
  // A new stream of the same format (MPEG version or layer changed) is no
  // change the decoder stops at.
  return change == StreamChange::more_links ? StreamChange::none : change;
}

}  // namespace vantrel::audiofile
