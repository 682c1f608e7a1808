/*
 * Turns float stereo into an MP3 through LAME's function table. open_mp3_writer configures an
 * encoder handle and passes it with the file to an Mp3Writer, whose write dithers, interleaves,
 * encodes and appends. finish drains the encoder, puts the information tag over the start of the
 * file, frees the handle and closes the file. No write may follow finish, which leaves the handle
 * null.
 */
#include "audiofile/mp3_writer.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vantrel::audiofile {

namespace {

constexpr int kRate = 48000;
constexpr int kKbps = 320;
constexpr int kVbrOff = 0;
constexpr int kJointStereo = 1;
constexpr int kQuality = 2;  // LAME's "high quality" setting
// LAME's own bound on the output of one call: 1.25 x frames + 7200 bytes.
constexpr std::size_t kMaxFramesPerCall = 65536;
// The largest block of 65536 frames gives 65536 + 16384 + 7200 = 89120 bytes. With 0 frames the
// fixed 7200 remain, which is the room finish gives the flush.
constexpr std::size_t output_bound(std::size_t frames) { return frames + frames / 4 + 7200; }

}  // namespace

std::string mp3_encoder_error(std::string_view step, std::string_view error) {
  return fmt::format("The MP3 encoder {}: {}", step, error);
}

std::string lame_error_text(int code) {
  switch (code) {
    case -1:
      return "the output buffer was too small";
    case -2:
      return "out of memory";
    case -3:
      return "the encoder wasn't set up";
    case -4:
      return "the psychoacoustic model failed";
    default:
      return fmt::format("error {}", code);
  }
}

base::Result<std::unique_ptr<ExportWriter>> open_mp3_writer(const std::filesystem::path& path,
                                                            const platform::MediaCodecs& codecs,
                                                            FileCreation creation) {
  auto api = platform::require_lame(codecs);
  if (!api) return base::fail(api.error());
  const platform::LameApi& lame = **api;

  platform::LameApi::Handle handle = lame.lame_init();
  // lame_init reports failure by a null handle and no code, so -2 is passed to get the
  // out-of-memory text.
  if (handle == nullptr) return base::fail(mp3_encoder_error("couldn't be set up", lame_error_text(-2)));
  // Until the writer is constructed at the end, nothing owns the handle, so an error return has to
  // close it by hand.
  const auto refuse = [&](std::string_view step, int code) {
    lame.lame_close(handle);
    return base::fail(mp3_encoder_error(step, lame_error_text(code)));
  };

  auto file = ExportFile::create_bare(path, creation);
  if (!file) {
    lame.lame_close(handle);
    return base::fail(mp3_encoder_error("couldn't open the file", file.error()));
  }
  if (int code = lame.lame_set_in_samplerate(handle, kRate); code < 0)
    return refuse("won't take the mix", code);
  if (int code = lame.lame_set_num_channels(handle, 2); code < 0) return refuse("won't take the mix", code);
  // These setters share one signature, a handle and an int, so a single loop applies them and
  // stops at the first negative code.
  for (auto [setter, value] :
       {std::pair{lame.lame_set_out_samplerate, kRate}, std::pair{lame.lame_set_brate, kKbps},
        std::pair{lame.lame_set_VBR, kVbrOff}, std::pair{lame.lame_set_mode, kJointStereo},
        std::pair{lame.lame_set_quality, kQuality}, std::pair{lame.lame_set_bWriteVbrTag, 1}}) {
    if (int code = setter(handle, value); code < 0) return refuse("couldn't be set up", code);
  }
  // LAME works out its internal configuration from the settings here, so this comes after the
  // setters and before any encoding.
  if (int code = lame.lame_init_params(handle); code < 0) return refuse("couldn't start", code);
  return std::make_unique<Mp3Writer>(std::move(*api), handle, std::move(*file));
}

Mp3Writer::Mp3Writer(std::shared_ptr<const platform::LameApi> api, platform::LameApi::Handle lame,
                     ExportFile file)
    : api_(std::move(api)), lame_(lame), file_(std::move(file)) {
  // write narrows the quantized samples to 16-bit integers, so the dither has to work at that
  // depth.
  dither_.bits = 16;
}

Mp3Writer::~Mp3Writer() { release(); }

// Clearing the handle makes a second call do nothing: finish releases it, and the destructor calls
// this again.
void Mp3Writer::release() {
  if (lame_ != nullptr) api_->lame_close(lame_);
  lame_ = nullptr;
}

base::Status Mp3Writer::write(std::span<const float> left, std::span<const float> right) {
  if (left.empty()) return {};
  // The shorter channel sets the count; extra samples of the longer one are dropped.
  const std::size_t frames = std::min(left.size(), right.size());
  // Unlike the WAV and FLAC writers, the dither alternates left and right frame by frame.
  pcm_.resize(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    pcm_[2 * i] = static_cast<std::int16_t>(quantize_sample(dither_, left[i]));
    pcm_[2 * i + 1] = static_cast<std::int16_t>(quantize_sample(dither_, right[i]));
  }
  // Splitting keeps each count within an int and the output buffer bounded: 100000 frames go as
  // 65536 and 34464. The offset is 2 * at because a frame takes two samples.
  for (std::size_t at = 0; at < frames; at += kMaxFramesPerCall) {
    const std::size_t count = std::min(frames - at, kMaxFramesPerCall);
    encoded_.resize(output_bound(count));
    const int bytes =
        api_->lame_encode_buffer_interleaved(lame_, pcm_.data() + 2 * at, static_cast<int>(count),
                                             encoded_.data(), static_cast<int>(encoded_.size()));
    // Zero bytes is no error: LAME holds samples back until it can put out whole frames.
    if (bytes < 0)
      return base::fail(
          mp3_encoder_error(bytes == -2 ? "ran out of memory" : "stopped", lame_error_text(bytes)));
    if (auto written = file_.append(std::span(encoded_).first(static_cast<std::size_t>(bytes))); !written) {
      return base::fail(mp3_encoder_error("stopped", written.error()));
    }
  }
  frames_ += frames;
  return {};
}

// The first failure is kept in outcome and skips the remaining encoding steps, but the handle is
// released and the file closed either way. A close error is reported only when nothing failed
// earlier.
base::Status Mp3Writer::finish() {
  constexpr std::string_view kStep = "couldn't finish the file";
  base::Status outcome;
  encoded_.resize(output_bound(0));
  const int bytes = api_->lame_encode_flush(lame_, encoded_.data(), static_cast<int>(encoded_.size()));
  if (bytes < 0) {
    outcome = base::fail(mp3_encoder_error(kStep, lame_error_text(bytes)));
  } else if (auto written = file_.append(std::span(encoded_).first(static_cast<std::size_t>(bytes)));
             !written) {
    outcome = base::fail(mp3_encoder_error(kStep, written.error()));
  } else if (auto flushed = file_.write_buffer(); !flushed) {
    outcome = base::fail(mp3_encoder_error(kStep, flushed.error()));
  } else {
    // The information tag now knows the length and the encoder's delay and padding.
    std::vector<std::uint8_t> tag(2880);
    const std::size_t size = api_->lame_get_lametag_frame(lame_, tag.data(), tag.size());
    if (size > 0 && size <= tag.size()) {
      if (auto rewritten = file_.write_at(0, std::span(tag).first(size)); !rewritten) {
        outcome = base::fail(mp3_encoder_error(kStep, rewritten.error()));
      }
    }
  }
  // The release waits until here because the tag is still read from the handle after the flush.
  release();
  auto closed = file_.sync_and_close();
  if (outcome && !closed) outcome = base::fail(mp3_encoder_error(kStep, closed.error()));
  return outcome;
}

}  // namespace vantrel::audiofile
