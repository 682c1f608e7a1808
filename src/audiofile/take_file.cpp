/*
 * Names, builds, reads and saves 48000 Hz float WAV files. Saving runs from save_wav_file, which
 * opens a temporary file, through write_temporary_wav, which fills, syncs and closes it, to a
 * rename over the target. Reading walks the chunks until it meets the samples, then splits them
 * into one vector per channel. Numbering looks at the names in the folder each time, so no state
 * is kept between calls.
 */
#include "audiofile/take_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

#include "audiofile/little_endian.hpp"
#include "base/file_io.hpp"
#include "base/posix_file.hpp"
#include "base/text.hpp"

namespace vantrel::audiofile {

// read_take_file depends on this too, since it reads the file's bytes straight into floats.
static_assert(std::endian::native == std::endian::little, "the samples are written as they lie in memory");

namespace {

using base::fail;

// What a read that met the end of the file too early says.
constexpr const char* early_end_text = "unexpected end of file";

std::string path_text(const std::filesystem::path& path) { return path.string(); }

}  // namespace

// One channel of 48000 frames gives 192000 data bytes and a RIFF size of 192050: the 58 header
// bytes without the first 8, plus the data. repair_cut_off_take compares files with this layout
// byte by byte, so moving a field here means changing its ranges too.
std::array<std::uint8_t, take_header_size> take_header(std::uint16_t channels, std::uint64_t frames) {
  const auto data_bytes = static_cast<std::uint32_t>(frames * channels * 4u);
  std::array<std::uint8_t, take_header_size> h{};
  std::uint8_t* p = h.data();
  std::memcpy(p + 0, "RIFF", 4);
  put_u32(p + 4, 50u + data_bytes);
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  // The format chunk has 18 bytes, not 16, because it ends with an extension size, written as 0 at
  // offset 36. Format 3 is IEEE float.
  put_u32(p + 16, 18);
  put_u16(p + 20, 3);
  put_u16(p + 22, channels);
  put_u32(p + 24, 48000);
  // Bytes per second are 48000 x 4 for each channel, so stereo gives 384000; the next field, bytes
  // per frame, is then 8.
  put_u32(p + 28, 192000u * channels);
  put_u16(p + 32, static_cast<std::uint16_t>(4u * channels));
  put_u16(p + 34, 32);
  put_u16(p + 36, 0);
  std::memcpy(p + 38, "fact", 4);
  put_u32(p + 42, 4);
  // This counts frames, not samples, so a second channel doesn't double it.
  put_u32(p + 46, static_cast<std::uint32_t>(frames));
  std::memcpy(p + 50, "data", 4);
  put_u32(p + 54, data_bytes);
  return h;
}

std::optional<std::uint32_t> take_number(std::string_view name) {
  constexpr std::string_view prefix = "Take ";
  constexpr std::string_view suffix = ".wav";
  if (!base::is_valid_utf8(name)) return std::nullopt;
  if (name.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // std::from_chars accepts no plus sign, so one is taken off first. "Take +007.wav" gives 7,
  // while "Take ++7.wav" fails the digit test below.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string take_file_name(std::uint64_t n) { return fmt::format("Take {}.wav", n); }

// Gaps aren't filled: with takes 2 and 9 in the folder the answer is "Take 10.wav", and an empty
// folder gives "Take 1.wav". The path is only chosen, not created, so a second call before the
// file exists gives the same one.
base::Result<std::filesystem::path> next_take_path(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(fmt::format("couldn't make {}: {}", path_text(folder), error.message()));
  std::filesystem::directory_iterator it(folder, error);
  if (error) return fail(error.message());
  // Counted in 64 bits: after "Take 4294967295.wav" comes "Take 4294967296.wav",
  // never a wrapped number that names an older take.
  std::uint64_t largest = 0;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    if (const auto n = take_number(it->path().filename().string()))
      largest = std::max<std::uint64_t>(largest, *n);
  }
  return folder / take_file_name(largest + 1);
}

base::Result<Channels> read_take_file(const std::filesystem::path& path) {
  auto opened = base::open_regular_file(path);
  if (!opened) return fail(fmt::format("couldn't open {}: {}", path_text(path), opened.error().error));
  const base::UniqueFd fd = std::move(*opened);

  std::uint8_t head[12];
  const ssize_t got = base::pread_full(fd.get(), head, sizeof head, 0);
  // A negative result carries the errno value with its sign turned, hence the minus.
  if (got < 0) return fail(io_error_text(static_cast<int>(-got)));
  if (got < 12) return fail(early_end_text);
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return fail("not a WAV file");

  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(io_error_text(errno));
  const std::uint64_t length = static_cast<std::uint64_t>(info.st_size);

  std::optional<std::uint16_t> format, channels, bits;
  std::optional<std::uint32_t> rate;
  std::uint64_t offset = 12;
  for (;;) {
    // The loop ends only by returning. The offset grows by at least 8 each round, so a file
    // without a data chunk finally comes up short at this read. Chunks other than the two handled
    // below, such as "fact", are stepped over by their size.
    std::uint8_t chunk[8];
    if (base::pread_full(fd.get(), chunk, 8, static_cast<off_t>(offset)) != 8)
      return fail("the WAV file has no data");
    const std::uint32_t size = get_u32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      std::uint8_t body[16];
      const ssize_t n = base::pread_full(fd.get(), body, 16, static_cast<off_t>(offset + 8));
      if (n < 0) return fail(io_error_text(static_cast<int>(-n)));
      if (n < 16) return fail(early_end_text);
      format = get_u16(body);
      channels = get_u16(body + 2);
      rate = get_u32(body + 4);
      bits = get_u16(body + 14);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // An empty optional compares unequal to every number, so a data chunk that comes before any
      // format chunk is refused here as well. After this test, dereferencing channels is valid.
      if (format != 3 || rate != 48000 || bits != 32 || (channels != 1 && channels != 2)) {
        return fail("not a take this app wrote (32-bit float at 48 kHz)");
      }
      const std::uint64_t start = offset + 8;
      const std::uint64_t available = length > start ? length - start : 0;
      // The size field can claim more than the file holds, so the bytes present cap it before
      // anything is allocated. A field of 4000 with 1002 bytes left gives 1002, which the division
      // below rounds down to 250 mono or 125 stereo frames.
      const std::uint64_t bytes = std::min<std::uint64_t>(size, available);
      const std::size_t count = *channels;
      const std::uint64_t frames = bytes / (count * 4);
      std::vector<float> interleaved(frames * count);
      const std::size_t want = interleaved.size() * 4;
      const ssize_t n = base::pread_full(fd.get(), reinterpret_cast<std::uint8_t*>(interleaved.data()), want,
                                         static_cast<off_t>(start));
      // A short read has no errno of its own, so EIO supplies the text.
      if (n < 0 || static_cast<std::size_t>(n) != want) {
        return fail(fmt::format("couldn't read {}: {}", path_text(path), io_error_text(n < 0 ? -n : EIO)));
      }
      Channels out(count, std::vector<float>(frames));
      for (std::uint64_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < count; ++c) out[c][f] = interleaved[f * count + c];
      }
      return out;
    }
    // The RIFF pad byte follows a chunk of odd size.
    offset += 8 + std::uint64_t{size} + (size & 1u);
  }
}

// "Take 3.wav" becomes "Take 3.wav.saving", and a bare "mix" becomes "mix.wav.saving". The result
// stays in the target's folder, which lets the final rename replace the target in one step.
std::filesystem::path saving_path(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  if (target.has_extension()) {
    temp.replace_extension("wav.saving");
  } else {
    temp += ".wav.saving";
  }
  return temp;
}

namespace {

// Writes the whole file (header, then the samples frame by frame, through a
// 64 KiB buffer) to an open descriptor and flushes it to stable storage.
// Failures: the error's text alone.
base::Status write_wav_contents(int fd, std::span<const std::vector<float>> channels) {
  assert(channels.size() == 1 || channels.size() == 2);
  assert(channels.size() == 1 || channels[0].size() == channels[1].size());
  const std::size_t count = channels.size();
  // The first channel's length drives the loop for both, which is why the lengths must match.
  const std::size_t frames = channels[0].size();
  base::BufferedWriter out(fd);
  const auto header = take_header(static_cast<std::uint16_t>(count), frames);
  if (const int error = out.write(header.data(), header.size())) return fail(io_error_text(error));

  constexpr std::size_t block_frames = 4096;
  std::vector<float> block(block_frames * count);
  // Interleaving by blocks keeps the extra memory to 4096 frames however long the audio is: 10000
  // frames go out as 4096, 4096 and 1808.
  for (std::size_t f = 0; f < frames; f += block_frames) {
    const std::size_t n = std::min(block_frames, frames - f);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t c = 0; c < count; ++c) block[i * count + c] = channels[c][f + i];
    }
    if (const int error = out.write(reinterpret_cast<const std::uint8_t*>(block.data()), n * count * 4)) {
      return fail(io_error_text(error));
    }
  }
  // The flush has to come before the sync, which can't reach bytes still held in the writer's
  // buffer.
  if (const int error = out.flush()) return fail(io_error_text(error));
  if (const int error = base::sync_file(fd)) return fail(io_error_text(error));
  return {};
}

}  // namespace

// Takes over the descriptor. It is closed explicitly on success because an error at that point
// must still count as a failed write and remove the temporary file.
base::Status write_temporary_wav(base::UniqueFd fd, const std::filesystem::path& temp,
                                 std::span<const std::vector<float>> channels) {
  auto written = write_wav_contents(fd.get(), channels);
  if (written) {
    if (const int error = fd.close()) written = fail(io_error_text(error));
  }
  if (!written) {
    fd.reset();
    ::unlink(temp.c_str());
  }
  return written;
}

base::Status save_wav_file(const std::filesystem::path& path, std::span<const std::vector<float>> channels) {
  const auto message = [&](int error) {
    return fmt::format("couldn't write {}: {}", path_text(path), io_error_text(error));
  };
  const std::filesystem::path temp = saving_path(path);
  // A leftover temporary file from an earlier save is emptied and reused; a symbolic link under
  // that name makes the open fail.
  base::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return fail(message(errno));
  if (auto written = write_temporary_wav(std::move(fd), temp, channels); !written) {
    return fail(fmt::format("couldn't write {}: {}", path_text(path), written.error()));
  }
  // Renaming last, once the contents are synced and closed, means that a failure before this point
  // leaves an existing target as it was.
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(message(errno));
  return {};
}

// With a chunk of 480, 1000 samples give three peaks, over 480, 480 and 40 samples; empty input
// gives none. A chunk of 0 would divide by zero and never advance.
std::vector<float> chunk_peaks(std::span<const float> samples, std::size_t chunk) {
  assert(chunk >= 1);
  std::vector<float> peaks;
  peaks.reserve((samples.size() + chunk - 1) / chunk);
  for (std::size_t start = 0; start < samples.size(); start += chunk) {
    const std::size_t end = std::min(samples.size(), start + chunk);
    float peak = 0.0f;
    // fmax keeps the running value when |x| is NaN.
    for (std::size_t i = start; i < end; ++i) peak = std::fmax(peak, std::fabs(samples[i]));
    peaks.push_back(peak);
  }
  return peaks;
}

std::string io_error_text(int error) { return base::system_error_text(error); }

}  // namespace vantrel::audiofile
