#include "audiofile/audio_import.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>

#include "audiofile/little_endian.hpp"
#include "audiofile/stream_changes.hpp"
#include "base/file_io.hpp"
#include "base/posix_file.hpp"
#include "base/text.hpp"
#include "dsp/resampler.hpp"
#include "model/project_checks.hpp"

namespace vantrel::audiofile {

namespace {

using base::fail;
using platform::DecodedAudio;

constexpr std::uint64_t longest_import_seconds = longest_import_minutes * 60;
// A name in a Linux folder holds at most this many bytes.
constexpr std::size_t longest_file_name = 255;
// The temporary name ("{name}.wav.saving") is the longest one a save writes.
constexpr std::size_t saving_extra = std::string_view("wav.saving").size() - std::string_view("wav").size();

bool rate_accepted(std::int64_t rate) { return rate >= lowest_import_rate && rate <= highest_import_rate; }

std::string longer_message(std::string_view name) {
  return fmt::format("{} is longer than {} minutes.", name, longest_import_minutes);
}

// The file name of a path, or nothing for "/", "." and "..".
std::optional<std::string> file_name_of(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name.string();
}

std::string lower_extension(const std::filesystem::path& source) {
  const auto name = file_name_of(source);
  if (!name) return {};
  const std::size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string extension = name->substr(dot + 1);
  if (!base::is_valid_utf8(extension)) return {};
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

bool ffmpeg_extension(std::string_view extension) {
  return extension == "m4a" || extension == "mp4" || extension == "m4b" || extension == "aac";
}

std::string change_message(std::string_view name, StreamChange change) {
  return fmt::format("{} changes its {} part way through.", name,
                     change == StreamChange::channels ? "channel count" : "sample rate");
}

// The channel count and rate a RIFF WAVE file's format chunk declares, when
// it has one within its first chunks. libsndfile refuses a file that
// declares no channels or a rate of 0 as broken, where the import tells
// what is wrong with it.
struct WavFormat {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
};

std::optional<WavFormat> declared_wav_format(int fd) {
  std::uint8_t head[12];
  if (base::pread_full(fd, head, sizeof head, 0) != sizeof head) return std::nullopt;
  const bool riff = std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0;
  if (!riff || std::memcmp(head + 8, "WAVE", 4) != 0) return std::nullopt;
  std::uint64_t offset = sizeof head;
  for (int chunks = 0; chunks < 64; ++chunks) {
    std::uint8_t chunk[16];  // the id, the size, and the start of the body
    if (base::pread_full(fd, chunk, sizeof chunk, static_cast<off_t>(offset)) != sizeof chunk) break;
    if (std::memcmp(chunk, "fmt ", 4) == 0) return WavFormat{get_u16(chunk + 10), get_u32(chunk + 12)};
    const std::uint32_t size = get_u32(chunk + 4);
    offset += 8 + std::uint64_t{size} + (size & 1u);
  }
  return std::nullopt;
}

// libsndfile's answer on one file.
enum class Probe { decoded, not_recognised, to_ffmpeg, stopped_short };

struct SndfileOutcome {
  Probe probe = Probe::not_recognised;
  base::Result<DecodedAudio> audio = fail("");
};

SndfileOutcome decode_with_sndfile(int fd, const std::string& name) {
  SndfileOutcome outcome;
  SF_INFO info{};
  // libsndfile closes the descriptor it is given when it refuses a file,
  // whatever it was asked: it gets a copy of its own, so the caller's stays
  // open and is closed once.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    outcome.probe = Probe::decoded;
    outcome.audio = fail(fmt::format("{} couldn't be read: {}", name, io_error_text(errno)));
    return outcome;
  }
  SNDFILE* file = sf_open_fd(copy, SFM_READ, &info, SF_TRUE);
  if (file == nullptr) {
    const int error = sf_error(nullptr);
    if (error == SF_ERR_SYSTEM) {
      outcome.probe = Probe::decoded;
      outcome.audio = fail(fmt::format("{} couldn't be read: {}", name, sf_strerror(nullptr)));
    } else {
      // Any other refusal means libsndfile knew the container but not what
      // it holds (a codec it lacks, or a chunk it can't follow): FFmpeg may.
      outcome.probe = error == SF_ERR_UNRECOGNISED_FORMAT ? Probe::not_recognised : Probe::to_ffmpeg;
    }
    return outcome;
  }
  struct Closer {
    SNDFILE* file;
    ~Closer() { sf_close(file); }
  } closer{file};
  if (info.channels <= 0 || !rate_accepted(info.samplerate)) return outcome;
  outcome.probe = Probe::decoded;
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
    if (const StreamChange change = scan_mpeg_frames(fd); change != StreamChange::none) {
      outcome.audio = fail(change_message(name, change));
      return outcome;
    }
  }

  const auto rate = static_cast<std::uint32_t>(info.samplerate);
  const std::uint64_t cap = std::uint64_t{rate} * longest_import_seconds;
  if (info.frames == SF_COUNT_MAX) info.frames = 0;  // a length libsndfile doesn't know
  const auto source_channels = static_cast<std::size_t>(info.channels);
  const std::size_t kept = std::min<std::size_t>(source_channels, 2);
  DecodedAudio audio;
  audio.rate = rate;
  audio.channels.resize(kept);
  // The declared length is a header's word, which a cut-off download or a
  // broken writer gets wrong: the limit counts the decoded samples, and the
  // declared length only sizes the first allocation when it lies within it.
  if (info.frames > 0 && static_cast<std::uint64_t>(info.frames) <= cap) {
    for (auto& channel : audio.channels) channel.reserve(static_cast<std::size_t>(info.frames));
  }
  const std::size_t block_frames = std::max<std::size_t>(1, (1u << 18) / source_channels);
  std::vector<float> block(block_frames * source_channels);
  for (;;) {
    const sf_count_t got = sf_readf_float(file, block.data(), static_cast<sf_count_t>(block_frames));
    if (got <= 0) break;
    const auto frames = static_cast<std::size_t>(got);
    for (std::size_t c = 0; c < kept; ++c) {
      auto& channel = audio.channels[c];
      const std::size_t at = channel.size();
      channel.resize(at + frames);
      for (std::size_t f = 0; f < frames; ++f) channel[at + f] = block[f * source_channels + c];
    }
    if (audio.channels[0].size() > cap) {
      outcome.audio = fail(longer_message(name));
      return outcome;
    }
  }
  // A decoder that failed part way, or stopped well short of the length the
  // file declares, met something it could not follow: FFmpeg, where there is
  // one, reads such a file to its end (skipping what is damaged) or says why
  // not.
  const bool failed = sf_error(file) != SF_ERR_NO_ERROR;
  if (failed ||
      (info.frames > 0 && static_cast<std::uint64_t>(info.frames) > audio.channels[0].size() + rate)) {
    outcome.probe = Probe::stopped_short;
  }
  if (failed) {
    outcome.audio = fail(fmt::format("{} couldn't be read: {}", name, sf_strerror(file)));
  } else if (audio.channels[0].empty()) {
    outcome.audio = fail(fmt::format("{} has no sound in it.", name));
  } else {
    outcome.audio = std::move(audio);
  }
  return outcome;
}

std::string numbered_name(std::string_view base, std::uint64_t n) {
  const std::string suffix = n <= 1 ? std::string(".wav") : fmt::format(" {}.wav", n);
  std::string_view kept = base;
  if (kept.size() + suffix.size() + saving_extra > longest_file_name) {
    // Names are kept in characters but files in bytes: cut at a character
    // boundary so that the name with its ending, and its temporary name, fit.
    std::size_t end = longest_file_name - saving_extra - suffix.size();
    while (end > 0 && (static_cast<unsigned char>(base[end]) & 0xC0) == 0x80) --end;
    kept = base.substr(0, end);
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == '.')) kept.remove_suffix(1);
  }
  return fmt::format("{}{}", kept, suffix);
}

std::string trim_dots(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return std::string(text);
}

std::string import_base_name(const std::filesystem::path& source) {
  std::string stem;
  if (file_name_of(source)) stem = base::lossy_utf8(source.filename().stem().string());
  const std::string cleaned = clean_file_name(stem);
  const std::string text(base::trim_white_space(trim_dots(base::trim_white_space(cleaned))));
  if (auto accepted = model::check_project_name(text)) return std::move(*accepted);
  return text.empty() ? std::string("Audio") : fmt::format("Audio {}", text);
}

bool name_taken(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Moves `from` to `to` unless `to` exists: 0, or the errno (EEXIST when taken).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link refuses a taken name too.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// Waits for every conversion thread, in channel order.
void join_conversion_threads(std::vector<std::thread>& threads) {
  for (auto& thread : threads) thread.join();
}

}  // namespace

std::string display_name(const std::filesystem::path& source) {
  if (const auto name = file_name_of(source)) return base::lossy_utf8(*name);
  return base::lossy_utf8(source.string());
}

std::string clean_file_name(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t count = 0; count < 100 && pos < text.size(); ++count) {
    const std::size_t start = pos;
    const auto c = base::next_utf8(text, pos);
    if (!c) {
      out += text[pos++];  // the caller's text is well-formed; keep a stray byte as it is
      continue;
    }
    if (base::is_control_char(*c) || base::is_forbidden_name_char(*c)) {
      out += '-';
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

base::Result<DecodedAudio> decode_audio_file(const std::filesystem::path& source,
                                             const platform::MediaCodecs& codecs) {
  const std::string name = display_name(source);
  const std::string extension = lower_extension(source);
  auto opened = base::open_regular_file(source);
  if (!opened) return fail(fmt::format("Couldn't open {}: {}", name, opened.error().error));
  const base::UniqueFd fd = std::move(*opened);
  const auto not_readable = [&] {
    return fail(
        fmt::format("{} isn't an audio file this app can read (WAV, AIFF, FLAC, MP3, OGG or M4A).", name));
  };

  const StreamChange links = scan_ogg_links(fd.get());
  if (links == StreamChange::channels || links == StreamChange::rate) {
    return fail(change_message(name, links));
  }
  if (links == StreamChange::more_links) {
    // libsndfile would read the first link alone.
    if (!codecs.ffmpeg) {
      return fail(
          fmt::format("{} couldn't be read: its later streams need the FFmpeg decoding libraries", name));
    }
    return platform::decode_with_ffmpeg(codecs, name, source);
  }

  SndfileOutcome outcome = decode_with_sndfile(fd.get(), name);
  if (outcome.probe == Probe::to_ffmpeg) {
    if (const auto format = declared_wav_format(fd.get())) {
      if (format->channels == 0) return fail(fmt::format("{} has no sound in it.", name));
      // A rate that is missing or out of range is not one this app reads.
      if (!rate_accepted(format->rate)) outcome.probe = Probe::not_recognised;
    }
  }
  switch (outcome.probe) {
    case Probe::decoded:
      return std::move(outcome.audio);
    case Probe::stopped_short:
      if (!codecs.ffmpeg) return std::move(outcome.audio);
      break;
    case Probe::not_recognised:
      if (!ffmpeg_extension(extension)) return not_readable();
      break;
    case Probe::to_ffmpeg:
      // Without FFmpeg, a file of a kind libsndfile alone reads is refused as
      // unreadable, not with a word about M4A.
      if (!codecs.ffmpeg && !ffmpeg_extension(extension)) return not_readable();
      break;
  }
  // Its container or codec is one libsndfile doesn't read, or libsndfile
  // stopped before its end.
  return platform::decode_with_ffmpeg(codecs, name, source);
}

base::Result<Channels> convert_channels_scope(const Channels& channels, std::uint32_t rate) {
  Channels converted(channels.size());
  std::vector<char> finished(channels.size(), 0);
  std::vector<std::thread> threads;
  bool started = true;
  for (std::size_t c = 0; c < channels.size(); ++c) {
    try {
      threads.emplace_back([&, c] {
        try {
          converted[c] = dsp::conversion_thread_main(channels[c], rate);
          finished[c] = 1;
        } catch (...) {
          // Left unfinished: the conversion stopped.
        }
      });
    } catch (const std::system_error&) {
      started = false;
      break;
    }
  }
  join_conversion_threads(threads);
  if (!started || std::find(finished.begin(), finished.end(), 0) != finished.end()) {
    return fail("the conversion stopped");
  }
  return converted;
}

std::string import_file_name(const std::filesystem::path& folder, const std::filesystem::path& source) {
  const std::string base = import_base_name(source);
  for (std::uint64_t n = 1;; ++n) {
    std::string name = numbered_name(base, n);
    if (!name_taken(folder / name)) return name;
  }
}

base::Result<std::string> save_new_wav_file(const std::filesystem::path& folder,
                                            const std::filesystem::path& source,
                                            std::span<const std::vector<float>> channels) {
  const std::string base = import_base_name(source);
  const auto message = [](const std::filesystem::path& target, std::string_view error) {
    return fail(fmt::format("couldn't write {}: {}", target.string(), error));
  };
  for (std::uint64_t n = 1;; ++n) {
    const std::filesystem::path target = folder / numbered_name(base, n);
    if (name_taken(target)) continue;
    // Created new: another import writing the same name has the temporary
    // file, and this one moves on to the next name.
    const std::filesystem::path temp = saving_path(target);
    base::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) {
      if (errno == EEXIST) continue;
      return message(target, io_error_text(errno));
    }
    if (auto written = write_temporary_wav(std::move(fd), temp, channels); !written) {
      return message(target, written.error());
    }
    for (std::uint64_t m = n;; ++m) {
      const std::string name = numbered_name(base, m);
      const int error = rename_no_replace(temp, folder / name);
      if (error == 0) return name;
      if (error != EEXIST) {
        ::unlink(temp.c_str());
        return message(folder / name, io_error_text(error));
      }
    }
  }
}

base::Result<ImportedAudio> import_audio_file(const std::filesystem::path& source,
                                              const std::filesystem::path& folder,
                                              const platform::MediaCodecs& codecs) {
  auto decoded = decode_audio_file(source, codecs);
  if (!decoded) return fail(decoded.error());
  auto converted = convert_channels_scope(decoded->channels, decoded->rate);
  if (!converted) return fail(converted.error());
  Channels().swap(decoded->channels);
  auto name = save_new_wav_file(folder, source, *converted);
  if (!name) return fail(name.error());
  return ImportedAudio{std::move(*name), std::move(*converted)};
}

base::Result<ImportedAudio> import_audio_file(const std::filesystem::path& source,
                                              const std::filesystem::path& folder) {
  return import_audio_file(source, folder, platform::media_codecs_once());
}

}  // namespace vantrel::audiofile
