#pragma once
// The codec libraries the studio loads at run time, once per process: LAME for
// MP3 export and FFmpeg for decoding what libsndfile can't (M4A, MP4, M4B, AAC
// and unusual codecs). Neither is linked: a computer without them still runs
// the studio, and every feature that needs one says what to install.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vantrel::platform {

// What an imported file may be: its rate in Hz and its length in minutes.
inline constexpr std::uint32_t lowest_import_rate = 8000;
inline constexpr std::uint32_t highest_import_rate = 384000;
inline constexpr std::uint64_t longest_import_minutes = 20;

// Decoded audio: one or two channels of equal length, at the rate they were decoded.
struct DecodedAudio {
  std::vector<std::vector<float>> channels;
  std::uint32_t rate = 0;
};

// The LAME entry points the MP3 writer uses (declared from LAME's public API).
struct LameApi {
  using Handle = void*;
  Handle (*lame_init)();
  int (*lame_set_in_samplerate)(Handle, int);
  int (*lame_set_out_samplerate)(Handle, int);
  int (*lame_set_num_channels)(Handle, int);
  int (*lame_set_brate)(Handle, int);
  int (*lame_set_VBR)(Handle, int);
  int (*lame_set_mode)(Handle, int);
  int (*lame_set_quality)(Handle, int);
  int (*lame_set_bWriteVbrTag)(Handle, int);
  int (*lame_init_params)(Handle);
  int (*lame_encode_buffer_interleaved)(Handle, short* pcm, int frames, unsigned char* out, int out_size);
  int (*lame_encode_flush)(Handle, unsigned char* out, int out_size);
  std::size_t (*lame_get_lametag_frame)(Handle, unsigned char* out, std::size_t out_size);
  int (*lame_close)(Handle);
};

// FFmpeg's entry points; their types come from FFmpeg's headers, used only in the source.
struct FfmpegApi;

// The process-wide codec table: each library present or absent on its own,
// never partly present.
struct MediaCodecs {
  std::shared_ptr<const LameApi> lame;
  std::shared_ptr<const FfmpegApi> ffmpeg;
};

// How the loader reaches the system's libraries; a test gives one that finds nothing.
struct LibraryLoader {
  void* (*open)(const char* soname);
  void* (*symbol)(void* library, const char* name);
};

// dlopen and dlsym.
LibraryLoader system_library_loader();

// Loads LAME ("libmp3lame.so.0") and FFmpeg (libavformat, libavcodec and
// libavutil of the major versions this build knows); libraries stay loaded.
MediaCodecs load_media_codecs(const LibraryLoader& loader);

// The table loaded on the first call by any thread and kept for the process's life.
const MediaCodecs& media_codecs_once();

// Why MP3 isn't offered, for the export dialog.
inline constexpr std::string_view kMp3MissingText =
    "needs the LAME MP3 encoder library (Debian package libmp3lame0)";

// LAME's table, or "MP3 needs the LAME MP3 encoder library (Debian package libmp3lame0)."
base::Result<std::shared_ptr<const LameApi>> require_lame(const MediaCodecs& codecs);

// "M4A needs the FFmpeg decoding libraries (Debian packages libavformat59 and libavcodec59)."
std::string ffmpeg_missing_message();

// "{name} couldn't be read by FFmpeg: {error}".
std::string ffmpeg_read_error(std::string_view display_name, std::string_view error);

// Decodes the first audio stream of a file through FFmpeg (file protocol and a
// whitelist of audio containers only) into at most two float channels at the
// file's rate. Refuses a rate outside 8000 to 384000 Hz, more than 20 minutes
// (before decoding when the file declares its length, and as soon as the
// decoded audio passes it), a stream whose rate or channel count changes, and
// a file with no sound. Corrupt packets are skipped. Messages name the file by
// `display_name`.
base::Result<DecodedAudio> decode_with_ffmpeg(const MediaCodecs& codecs, std::string_view display_name,
                                              const std::filesystem::path& path);

}  // namespace vantrel::platform
