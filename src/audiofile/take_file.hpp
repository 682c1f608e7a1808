#pragma once
// Take files: mono 32-bit float WAV files at 48000 Hz named "Take {n}.wav" in
// a project's folder. The same 58-byte layout, with one or two channels,
// serves imported audio and kept renders. This header names take files,
// builds the header, reads whole files back, saves whole files safely and
// reduces samples to waveform peaks. The streaming half (the writer thread
// that fills a take while it is recorded) is in take_writer.hpp.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/posix_file.hpp"
#include "base/result.hpp"

namespace vantrel::audiofile {

// Bytes before the first sample of every file written here.
inline constexpr std::size_t take_header_size = 58;
// Samples a waveform peak stands for.
inline constexpr std::size_t peak_chunk = 480;

using Channels = std::vector<std::vector<float>>;

// The header of a float WAV at 48000 Hz; sizes and counts are unsigned 32-bit,
// taken modulo 2^32.
std::array<std::uint8_t, take_header_size> take_header(std::uint16_t channels, std::uint64_t frames);

// The n of "Take {n}.wav": an unsigned 32-bit decimal, optional leading plus
// sign and leading zeros allowed; nothing for any other name.
std::optional<std::uint32_t> take_number(std::string_view file_name);

// The name of take n.
std::string take_file_name(std::uint64_t n);

// The path of the next take in the folder (made with its parents when
// missing): one more than the largest take number there, counted in 64 bits.
base::Result<std::filesystem::path> next_take_path(const std::filesystem::path& folder);

// The channels of a float WAV at 48000 Hz with one or two channels.
base::Result<Channels> read_take_file(const std::filesystem::path& path);

// Writes one or two channels of equal length as a float WAV at the target,
// through a temporary file beside it that is flushed to stable storage and
// renamed over the target. The caller guarantees the shape of `channels`.
base::Status save_wav_file(const std::filesystem::path& path, std::span<const std::vector<float>> channels);

// The temporary path save_wav_file writes first: the target with its
// extension replaced by "wav.saving".
std::filesystem::path saving_path(const std::filesystem::path& target);

// Writes the WAV contents to a freshly opened temporary file and closes it;
// on failure removes the temporary file and answers the error's text.
base::Status write_temporary_wav(base::UniqueFd fd, const std::filesystem::path& temp,
                                 std::span<const std::vector<float>> channels);

// One peak per chunk of `chunk` samples (the last may be shorter): the
// largest absolute value, NaN ignored, 0 for a chunk with no number in it.
std::vector<float> chunk_peaks(std::span<const float> samples, std::size_t chunk);

// The system's display text of an errno value.
std::string io_error_text(int error);

}  // namespace vantrel::audiofile
