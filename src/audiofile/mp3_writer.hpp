#pragma once
// The MP3 writer of an export: LAME, loaded at run time, encodes the mix at
// 320 kbit/s constant bit rate, stereo at 48000 Hz, always from 16-bit
// dithered samples. The first frame holds LAME's information tag, written as
// a placeholder first and rewritten by `finish`, so players know the exact
// length and the encoder's delay.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audiofile/export_writer.hpp"
#include "platform/media_codecs.hpp"

namespace vantrel::audiofile {

// Creates the file and sets the encoder up; without LAME, the message that names its package.
base::Result<std::unique_ptr<ExportWriter>> open_mp3_writer(const std::filesystem::path& path,
                                                            const platform::MediaCodecs& codecs,
                                                            FileCreation creation = FileCreation::replace);

// "The MP3 encoder {step}: {error}".
std::string mp3_encoder_error(std::string_view step, std::string_view error);

// The text of one of LAME's negative return codes.
std::string lame_error_text(int code);

class Mp3Writer final : public ExportWriter {
 public:
  Mp3Writer(std::shared_ptr<const platform::LameApi> api, platform::LameApi::Handle lame, ExportFile file);
  Mp3Writer(const Mp3Writer&) = delete;
  Mp3Writer& operator=(const Mp3Writer&) = delete;
  // Releases the encoder without finishing the file.
  ~Mp3Writer() override;

  base::Status write(std::span<const float> left, std::span<const float> right) override;
  base::Status finish() override;

 private:
  void release();

  std::shared_ptr<const platform::LameApi> api_;
  platform::LameApi::Handle lame_;
  ExportFile file_;
  std::uint64_t frames_ = 0;
  Dither dither_;
  std::vector<short> pcm_;
  std::vector<std::uint8_t> encoded_;
};

}  // namespace vantrel::audiofile
