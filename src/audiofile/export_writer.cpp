/*
 * Picks the writer for an export format and supplies two tools for integer output: the conversion
 * of float samples to dithered, clamped integers, and a buffered file that reports errors as
 * statuses. The generator state in a `Dither` moves on with each 16-bit sample, so the order in
 * which samples are quantized shapes the output. An `ExportFile` is created, appended to, and
 * ended with `sync_and_close`, the only path that reports a failure of the last flush, the sync or
 * the close.
 */
#include "audiofile/export_writer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>
#include <utility>

#include "audiofile/flac_encoder.hpp"
#include "audiofile/mp3_writer.hpp"
#include "audiofile/take_file.hpp"
#include "audiofile/wav_export_writer.hpp"

namespace vantrel::audiofile {

base::Result<std::unique_ptr<ExportWriter>> open_export_writer(const std::filesystem::path& path,
                                                               Format format, std::uint32_t bits,
                                                               FileCreation creation) {
  return open_export_writer(path, format, bits, platform::media_codecs_once(), creation);
}

base::Result<std::unique_ptr<ExportWriter>> open_export_writer(const std::filesystem::path& path,
                                                               Format format, std::uint32_t bits,
                                                               const platform::MediaCodecs& codecs,
                                                               FileCreation creation) {
  switch (format) {
    case Format::wav:
      return open_wav_writer(path, export_bits(bits), creation);
    case Format::flac:
      return open_flac_writer(path, export_bits(bits), creation);
    // Leaves the switch for the return below, which passes no bit depth on.
    case Format::mp3:
      break;
  }
  return open_mp3_writer(path, codecs, creation);
}

std::uint32_t export_bits(std::uint32_t bits) { return bits < 17 ? 16 : 24; }

namespace {

// A triangular dither of up to one step either way at 16 bits: the difference
// of the top 24 bits of two generator values, in steps of the 16-bit scale.
float triangular_dither(std::uint64_t r1, std::uint64_t r2) {
  constexpr float kStep = 1.0f / 16777216.0f;  // 2^-24
  // Keeping 24 bits lets each value convert to float exactly, and each product lies in [0, 1), so
  // the difference stays strictly between -1 and 1.
  return static_cast<float>(r1 >> 40) * kStep - static_cast<float>(r2 >> 40) * kStep;
}

}  // namespace

std::int32_t quantize_sample(Dither& dither, float sample) {
  const float scale = dither.bits <= 16 ? 32768.0f : 8388608.0f;
  float d = 0.0f;
  if (dither.bits <= 16) {
    const std::uint64_t r1 = dither.step();
    const std::uint64_t r2 = dither.step();
    d = triangular_dither(r1, r2);
  }
  const float v = std::round(sample * scale + d);
  // Must come before the clamp: `fmax` returns its other operand for a NaN, which would turn it
  // into full negative scale.
  if (std::isnan(v)) return 0;
  // The positive limit is one step short of the scale: at 16 bits 1.0 scales to 32768 and is held
  // at 32767, while -1.0 may reach -32768. Clamping first also keeps the cast in range, infinities
  // included.
  return static_cast<std::int32_t>(std::fmin(std::fmax(v, -scale), scale - 1.0f));
}

void quantize_samples(Dither& dither, std::span<const float> samples, std::vector<std::int32_t>& out) {
  // Clearing keeps the capacity, so a caller that reuses `out` for equal blocks avoids new
  // allocations.
  out.clear();
  for (float sample : samples) out.push_back(quantize_sample(dither, sample));
}

namespace {

base::Status status_of(int error) {
  if (error != 0) return base::fail(io_error_text(error));
  return {};
}

}  // namespace

base::Result<ExportFile> ExportFile::create(const std::filesystem::path& path, FileCreation creation) {
  auto file = create_bare(path, creation);
  if (!file) return base::fail(fmt::format("couldn't write {}: {}", path.string(), file.error()));
  return file;
}

base::Result<ExportFile> ExportFile::create_bare(const std::filesystem::path& path, FileCreation creation) {
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  if (creation == FileCreation::fresh) {
    // A link planted at the name goes, its target untouched; a folder stays
    // and fails the creation.
    if (::unlink(path.c_str()) != 0 && errno == EISDIR) return base::fail(io_error_text(EISDIR));
    // Other `unlink` errors are passed over, a missing file being the usual one; if the name is
    // still taken, O_EXCL makes the open fail.
    flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  }
  const int descriptor = ::open(path.c_str(), flags, 0666);
  if (descriptor < 0) return base::fail(io_error_text(errno));
  return ExportFile(descriptor);
}

ExportFile::ExportFile(int descriptor) : descriptor_(descriptor), buffer_(descriptor) {}

ExportFile::ExportFile(ExportFile&& other) noexcept = default;

ExportFile& ExportFile::operator=(ExportFile&& other) noexcept {
  // Without this test a self-move would close the file it should keep.
  if (this != &other) {
    close_quietly();
    descriptor_ = std::move(other.descriptor_);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

ExportFile::~ExportFile() { close_quietly(); }

void ExportFile::close_quietly() {
  if (!descriptor_) return;
  (void)write_buffer();
  descriptor_.reset();
}

base::Status ExportFile::append(std::span<const std::uint8_t> bytes) {
  return status_of(buffer_.write(bytes.data(), bytes.size()));
}

// What failed to go out is not tried again: the writer is spent after a failure.
base::Status ExportFile::write_buffer() { return status_of(buffer_.flush()); }

base::Status ExportFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  return status_of(
      base::pwrite_all(descriptor_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset)));
}

base::Status ExportFile::sync_and_close() {
  base::Status outcome = write_buffer();
  // The sync is skipped once the flush has failed, so the first error is the one returned. EINVAL
  // passes because `fsync` gives it for targets that can't be synced, such as some devices.
  if (const int error = outcome ? base::sync_file(descriptor_.get()) : 0; error != 0 && error != EINVAL) {
    outcome = status_of(error);
  }
  // The close runs first in the condition, whatever happened before, but its error never replaces
  // an earlier one. EINTR is no failure here, as Linux has released the descriptor by then.
  if (const int error = descriptor_.close(); error != 0 && outcome && error != EINTR)
    outcome = status_of(error);
  return outcome;
}

}  // namespace vantrel::audiofile
