#pragma once
// The WAV writer of an export: 16-bit dithered or 24-bit PCM, stereo at
// 48000 Hz, behind the plain 44-byte header (no "fact" chunk, no extensible
// format block). The header goes out first with sizes 36 and 0 and is
// rewritten with the real sizes by `finish`.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "audiofile/export_writer.hpp"

namespace vantrel::audiofile {

// Creates the file with its provisional header; bits is 16 or 24.
base::Result<std::unique_ptr<ExportWriter>> open_wav_writer(const std::filesystem::path& path,
                                                            std::uint32_t bits,
                                                            FileCreation creation = FileCreation::replace);

// The 44-byte header for a number of frames; the data size is capped at
// 4294967259 bytes so that the RIFF size (data size + 36) fits in 32 bits.
std::array<std::uint8_t, 44> wav_export_header(std::uint32_t bits, std::uint64_t frames);

class WavWriter final : public ExportWriter {
 public:
  WavWriter(ExportFile file, std::uint32_t bits);

  base::Status write(std::span<const float> left, std::span<const float> right) override;
  base::Status finish() override;

 private:
  ExportFile file_;
  std::vector<std::int32_t> left_;
  std::vector<std::int32_t> right_;
  Dither dither_;
  std::uint64_t frames_ = 0;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace vantrel::audiofile
