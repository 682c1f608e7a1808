#pragma once
// Audio import: an audio file brought into the project as a float WAV at
// 48000 Hz. WAV, AIFF, FLAC, MP3 and Ogg are decoded by libsndfile; M4A, MP4,
// M4B and AAC, and files whose codec libsndfile can't decode, by FFmpeg. At
// most two channels are kept, rates from 8000 to 384000 Hz and at most 20
// minutes are accepted; each channel is converted on a thread of its own, and
// the result is saved under a free name derived from the source's.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audiofile/take_file.hpp"
#include "base/result.hpp"
#include "platform/media_codecs.hpp"

namespace vantrel::audiofile {

using platform::highest_import_rate;
using platform::longest_import_minutes;
using platform::lowest_import_rate;

// An import's result: the new file's name in the project folder and its
// channels at 48000 Hz.
struct ImportedAudio {
  std::string file;
  Channels channels;
};

// Decodes, converts and saves; every step's message is returned unchanged,
// and a failed import leaves nothing in the folder.
base::Result<ImportedAudio> import_audio_file(const std::filesystem::path& source,
                                              const std::filesystem::path& folder);
base::Result<ImportedAudio> import_audio_file(const std::filesystem::path& source,
                                              const std::filesystem::path& folder,
                                              const platform::MediaCodecs& codecs);

// One or two channels of equal length at the rate they were decoded.
base::Result<platform::DecodedAudio> decode_audio_file(const std::filesystem::path& source,
                                                       const platform::MediaCodecs& codecs);

// Each channel converted to 48000 Hz on a thread of its own; all are joined
// before it returns. Failure: "the conversion stopped".
base::Result<Channels> convert_channels_scope(const Channels& channels, std::uint32_t rate);

// The first free "{base}.wav" or "{base} {n}.wav" in the folder for a source.
std::string import_file_name(const std::filesystem::path& folder, const std::filesystem::path& source);

// Saves the channels as a new file under import_file_name's name, or the
// next free one when another save takes that name first: the temporary file
// is created new and moved with a rename that never replaces. Answers the
// name; on failure nothing is left behind.
base::Result<std::string> save_new_wav_file(const std::filesystem::path& folder,
                                            const std::filesystem::path& source,
                                            std::span<const std::vector<float>> channels);

// At most the first 100 characters, with each forbidden or control
// character replaced by a hyphen.
std::string clean_file_name(std::string_view text);

// The name messages give a source: its file name (invalid UTF-8 replaced), or
// the whole path when it has none.
std::string display_name(const std::filesystem::path& source);

}  // namespace vantrel::audiofile
