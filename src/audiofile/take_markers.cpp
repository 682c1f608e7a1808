/*
 * Keeps a small JSON marker beside a take, named after it with a suffix, and works out from it
 * where the take's samples belong. `write_pending_marker` puts the marker on stable storage;
 * `list_pending_takes` later finds the markers in a folder and parses each back into a `Pending`.
 * `repair_cut_off_take` makes the take's header agree with its length and gives the frame count,
 * and `take_origins` turns frames, start, latency and loop into timeline positions. The marker
 * goes once a flushed save holds the take, or when the take is given up.
 */
#include "audiofile/take_markers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstring>
#include <string_view>

#include "audiofile/take_file.hpp"
#include "base/file_io.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/posix_file.hpp"
#include "base/text.hpp"

namespace vantrel::audiofile {

namespace {

using base::fail;
using i128 = __int128;

constexpr std::string_view marker_suffix = ".recording";
// A marker is a few dozen bytes; anything much larger is not one of ours.
constexpr std::size_t marker_size_cap = 64 * 1024;
// The shortest loop a take is recorded over.
constexpr base::Frame shortest_loop = 1024;

// Asked before a 128-bit result is narrowed to `base::Frame`, so that no cast drops high bits.
bool fits(i128 value) { return value >= INT64_MIN && value <= INT64_MAX; }

}  // namespace

std::filesystem::path pending_marker_path(const std::filesystem::path& take_path) {
  // The suffix is added to the whole name, not swapped for the extension: "Take 3.wav" gets "Take
  // 3.wav.recording", and `read_pending_entry` cuts the same suffix off to get the take's name
  // back.
  std::filesystem::path marker = take_path;
  marker += marker_suffix;
  return marker;
}

std::string pending_to_json(const Pending& pending) {
  std::string out = "{\"track\":";
  base::json::append_json_string(out, pending.track);
  out += fmt::format(",\"from\":{},\"latency\":{},\"cycle\":", pending.from, pending.latency);
  out += pending.cycle ? fmt::format("[{},{}]", pending.cycle->first, pending.cycle->second) : "null";
  out += '}';
  return out;
}

base::Result<Pending> pending_from_json(std::string_view text) {
  namespace json = base::json;
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  if (value->is_array() && value->items().size() != 4) return fail("a marker has four values");
  // The numbers given to `require` and `read` below are positions in this list, so its order and
  // theirs must change together.
  static constexpr std::string_view keys[] = {"track", "from", "latency", "cycle"};
  auto fields = json::Fields::of(*value, keys);
  if (!fields) return fail(fields.error());
  Pending pending;
  if (auto s = fields->require(0, pending.track); !s) return fail(s.error());
  if (auto s = fields->require(1, pending.from); !s) return fail(s.error());
  if (auto s = fields->require(2, pending.latency); !s) return fail(s.error());
  std::optional<std::vector<std::int64_t>> cycle;
  if (auto s = fields->read(3, cycle); !s) return fail(s.error());
  if (cycle) {
    // Only the number of ends is checked here. Their order and distance are left to
    // `take_origins`, which takes a loop that is reversed or too short as no loop.
    if (cycle->size() != 2) return fail("a loop has two ends");
    pending.cycle = std::pair{(*cycle)[0], (*cycle)[1]};
  }
  return pending;
}

base::Status write_pending_marker(const std::filesystem::path& take_path, const Pending& pending) {
  const auto message = [&](int error) {
    return fmt::format("couldn't write beside {}: {}", take_path.string(), io_error_text(error));
  };
  const std::filesystem::path marker = pending_marker_path(take_path);
  // An older marker of the same take is emptied and overwritten; a symbolic link in its place
  // makes the open fail.
  base::UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return fail(message(errno));
  const std::string text = pending_to_json(pending);
  if (const int error =
          base::write_all(fd.get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
    return fail(message(error));
  }
  // The marker is what brings the take back after a power cut: the file and
  // its name in the folder both reach stable storage.
  if (const int error = base::sync_file(fd.get())) return fail(message(error));
  // Closed by hand rather than by the destructor, so that an error reported only at close still
  // reaches the caller.
  if (const int error = fd.close()) return fail(message(error));
  if (const int error = base::sync_folder(marker.parent_path())) return fail(message(error));
  return {};
}

// Nothing for an entry that is not a readable, well-formed marker, so one damaged file doesn't
// keep `list_pending_takes` from finding the others.
std::optional<PendingTake> read_pending_entry(const std::filesystem::path& folder,
                                              const std::filesystem::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  if (!base::is_valid_utf8(name) || !name.ends_with(marker_suffix)) return std::nullopt;
  const auto text = base::read_file_capped(folder / name, marker_size_cap);
  if (!text) return std::nullopt;
  auto pending = pending_from_json(*text);
  if (!pending) return std::nullopt;
  return PendingTake{name.substr(0, name.size() - marker_suffix.size()), std::move(*pending)};
}

std::vector<PendingTake> list_pending_takes(const std::filesystem::path& folder) {
  std::vector<PendingTake> found;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  // A folder that can't be opened gives an empty list; an error part way through keeps the takes
  // found so far.
  if (error) return found;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    if (auto take = read_pending_entry(folder, *it)) found.push_back(std::move(*take));
  }
  // std::string compares its bytes as unsigned values: byte order.
  std::sort(found.begin(), found.end(),
            [](const PendingTake& a, const PendingTake& b) { return a.file < b.file; });
  return found;
}

// The answer tells whether the save holds the take, matched by file name alone, not whether the
// unlink succeeded. Without the take in the save the marker stays.
bool remove_pending_marker(const std::filesystem::path& take_path, const FlushedSave& save) {
  if (!save.take_files.contains(take_path.filename().string())) return false;
  ::unlink(pending_marker_path(take_path).c_str());
  return true;
}

void give_up_pending_marker(const std::filesystem::path& take_path) {
  ::unlink(pending_marker_path(take_path).c_str());
}

base::Result<std::uint64_t> repair_cut_off_take(const std::filesystem::path& take_path) {
  const std::string path = take_path.string();
  auto opened = base::open_regular_file(take_path, O_RDWR);
  if (!opened) return fail(fmt::format("couldn't open {}: {}", path, opened.error().error));
  const base::UniqueFd fd = std::move(*opened);
  std::array<std::uint8_t, take_header_size> head{};
  if (base::pread_full(fd.get(), head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) {
    return fail(fmt::format("{} has nothing in it", path));
  }
  // Only the sizes and the count may lag behind the file.
  const auto ours = take_header(1, 0);
  // Compares bytes 0 to 3, 8 to 45 and 50 to 53 with a fresh mono header, leaving out the three
  // 4-byte fields between and after them.
  if (std::memcmp(head.data(), ours.data(), 4) != 0 ||
      std::memcmp(head.data() + 8, ours.data() + 8, 38) != 0 ||
      std::memcmp(head.data() + 50, ours.data() + 50, 4) != 0) {
    return fail(fmt::format("{} isn't a take this app recorded", path));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(io_error_text(errno));
  const std::uint64_t length = static_cast<std::uint64_t>(info.st_size);
  // A sample cut off in the middle is dropped: 4061 bytes less the 58 of the header leave 4003, so
  // 4000 bytes or 1000 frames are kept. The read above has already shown that the file holds a
  // whole header, so the subtraction doesn't wrap.
  const std::uint64_t data_bytes = (length - take_header_size) / 4 * 4;
  const std::uint64_t frames = data_bytes / 4;
  if (::ftruncate(fd.get(), static_cast<off_t>(take_header_size + data_bytes)) != 0)
    return fail(io_error_text(errno));
  const auto header = take_header(1, frames);
  if (const int error = base::pwrite_all(fd.get(), header.data(), header.size(), 0))
    return fail(io_error_text(error));
  if (const int error = base::sync_file(fd.get())) return fail(io_error_text(error));
  return frames;
}

std::optional<TakeOrigins> take_origins(std::int64_t frames, base::Frame from, base::Frame latency,
                                        std::optional<std::pair<base::Frame, base::Frame>> cycle) {
  // Every value may come from a hand-edited marker: sums are taken in 128
  // bits and a result that does not fit 64 bits gives nothing.
  if (cycle) {
    const i128 loop = i128{cycle->second} - cycle->first;
    if (loop >= shortest_loop && fits(loop)) {
      const i128 half = loop / 2;
      // A last lap counts once at least half of it is recorded. With a loop of 4096, latency 100
      // and 10000 frames, room is 7852 and laps 2; with 10400 frames room is 8252 and laps 3.
      const i128 room = i128{frames} - latency - half;
      // A latency below minus half a loop (only a hand-edited marker has one)
      // would count laps that lie before the file's first frame; no take holds
      // more laps than one per loop of its frames and one begun.
      const i128 most = frames < 0 ? 0 : i128{frames} / loop + 1;
      const i128 laps = room < 0 ? 0 : std::min(room / loop + 1, most);
      if (laps >= 1) {
        const i128 last = i128{cycle->first} - latency - (laps - 1) * loop;
        // The origins fall by one loop per lap, so when the first and the last fit, those between
        // do too.
        if (!fits(i128{cycle->first} - latency) || !fits(last)) return std::nullopt;
        TakeOrigins result;
        result.origins.reserve(static_cast<std::size_t>(laps));
        for (i128 k = 0; k < laps; ++k) {
          result.origins.push_back(static_cast<base::Frame>(i128{cycle->first} - latency - k * loop));
        }
        result.start = cycle->first;
        result.length = static_cast<base::Frame>(loop);
        return result;
      }
    }
  }
  // No usable loop, or less than half a lap: the take is placed as one straight stretch. What lies
  // before zero is left out of the length but not the origin: from 1000, latency 1500 and 48000
  // frames give origin -500, start 0 and length 47500.
  const i128 origin = i128{from} - latency;
  const i128 start = std::max<i128>(origin, 0);
  const i128 end = origin + frames;
  if (!fits(origin) || !fits(end) || end <= start) return std::nullopt;
  return TakeOrigins{{static_cast<base::Frame>(origin)},
                     static_cast<base::Frame>(start),
                     static_cast<base::Frame>(end - start)};
}

}  // namespace vantrel::audiofile
