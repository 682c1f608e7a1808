#pragma once
// The writers of an exported mix: the interface they share, the function that
// opens the right one, the dithered conversion of float samples to integers,
// and the buffered file the WAV and FLAC writers write through.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/posix_file.hpp"
#include "base/result.hpp"
#include "platform/media_codecs.hpp"

namespace vantrel::audiofile {

// The export format: "wav", "flac" or "mp3".
enum class Format { wav, flac, mp3 };

// How a writer makes its file. `replace` empties a file of that name (or
// writes into a device such as /dev/null). `fresh` removes a file or link of
// that name, never following it, and makes a new file (O_EXCL, O_NOFOLLOW):
// the form for a temporary file in a folder that others may write to.
enum class FileCreation : std::uint8_t { replace, fresh };

// One writer of an exported stereo mix at 48000 Hz, used by one thread.
// Destroyed without `finish`, it closes its file and leaves it incomplete.
class ExportWriter {
 public:
  virtual ~ExportWriter() = default;
  // Appends one block of the mix; the two lists have equal length.
  virtual base::Status write(std::span<const float> left, std::span<const float> right) = 0;
  // Completes and closes the file; the writer is spent afterwards, whatever the outcome.
  virtual base::Status finish() = 0;
};

// Opens the writer of a format on a path. Bits below 17 mean 16, any other
// value 24; MP3 is always fed 16-bit samples.
base::Result<std::unique_ptr<ExportWriter>> open_export_writer(const std::filesystem::path& path,
                                                               Format format, std::uint32_t bits,
                                                               FileCreation creation = FileCreation::replace);
// The same with a given codec table (MP3 needs LAME).
base::Result<std::unique_ptr<ExportWriter>> open_export_writer(const std::filesystem::path& path,
                                                               Format format, std::uint32_t bits,
                                                               const platform::MediaCodecs& codecs,
                                                               FileCreation creation = FileCreation::replace);

// 16 for a value below 17, else 24.
std::uint32_t export_bits(std::uint32_t bits);

// The xorshift generator of the triangular dither; every writer starts at the
// same seed, so two exports of one mix give identical files.
struct Dither {
  static constexpr std::uint64_t kSeed = 0x9E3779B97F4A7C15ull;
  std::uint64_t state = kSeed;
  std::uint32_t bits = 16;

  // One step of the generator; the state keeps the value it gives.
  std::uint64_t step() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// A float sample as a signed integer of the dither's width: dithered at 16
// bits, exact at 24, clamped to the width's range, NaN as 0.
std::int32_t quantize_sample(Dither& dither, float sample);

// The samples quantized in order into `out`, replacing what it held.
void quantize_samples(Dither& dither, std::span<const float> samples, std::vector<std::int32_t>& out);

// A created file behind a write buffer of 65536 bytes. Every failure after
// the file was created is the system's error text alone.
class ExportFile {
 public:
  // Creates the file as `creation` says: "couldn't write {path}: {error}".
  static base::Result<ExportFile> create(const std::filesystem::path& path,
                                         FileCreation creation = FileCreation::replace);
  // The same whose failure is the system's error text alone.
  static base::Result<ExportFile> create_bare(const std::filesystem::path& path,
                                              FileCreation creation = FileCreation::replace);

  ExportFile(ExportFile&& other) noexcept;
  ExportFile& operator=(ExportFile&& other) noexcept;
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;
  // Writes out what the buffer holds (errors ignored) and closes the file.
  ~ExportFile();

  // Appends bytes through the buffer, which goes to the file when full.
  base::Status append(std::span<const std::uint8_t> bytes);
  // Writes out what the buffer holds.
  base::Status write_buffer();
  // Writes bytes straight to the file at an offset (the buffer must be empty).
  base::Status write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Writes out the buffer, flushes the file to stable storage and closes it;
  // the file is closed whatever the outcome.
  base::Status sync_and_close();

 private:
  explicit ExportFile(int descriptor);
  void close_quietly();

  base::UniqueFd descriptor_;
  base::BufferedWriter buffer_;
};

}  // namespace vantrel::audiofile
