/*
 * Loads the LAME and FFmpeg libraries at run time and decodes audio files to float samples through
 * FFmpeg. Each library becomes a table of function pointers that is either complete or absent, so
 * callers test one pointer and then call freely. `decode_with_ffmpeg` opens the file, picks an
 * audio stream and feeds its packets to the decoder, while a `FrameCollector` drains the frames
 * after each packet and appends them to the result. A `DecodeSession` owns the FFmpeg objects in
 * between, so each early return releases them.
 */
#include "platform/media_codecs.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <array>
#include <climits>
#include <cstring>
#include <type_traits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace vantrel::platform {

// FFmpeg's struct layouts belong to one major version of each library, so the
// table is only filled from libraries of exactly the versions compiled against.
struct FfmpegApi {
  // The types come from FFmpeg's own headers through `decltype`, so a pointer can't drift from the
  // declaration it is called by. A new member also needs its `bind` line in `load_ffmpeg`.
  decltype(&::avformat_version) avformat_version;
  decltype(&::avcodec_version) avcodec_version;
  decltype(&::avutil_version) avutil_version;
  decltype(&::avformat_open_input) avformat_open_input;
  decltype(&::avformat_find_stream_info) avformat_find_stream_info;
  decltype(&::av_find_best_stream) av_find_best_stream;
  decltype(&::av_read_frame) av_read_frame;
  decltype(&::avformat_close_input) avformat_close_input;
  decltype(&::avcodec_find_decoder) avcodec_find_decoder;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
  decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context;
  decltype(&::avcodec_open2) avcodec_open2;
  decltype(&::avcodec_send_packet) avcodec_send_packet;
  decltype(&::avcodec_receive_frame) avcodec_receive_frame;
  decltype(&::avcodec_free_context) avcodec_free_context;
  decltype(&::av_packet_alloc) av_packet_alloc;
  decltype(&::av_packet_unref) av_packet_unref;
  decltype(&::av_packet_free) av_packet_free;
  decltype(&::av_frame_alloc) av_frame_alloc;
  decltype(&::av_frame_free) av_frame_free;
  decltype(&::av_dict_set) av_dict_set;
  decltype(&::av_dict_free) av_dict_free;
  decltype(&::av_strerror) av_strerror;
  decltype(&::av_log_set_level) av_log_set_level;
};

namespace {

// Multiplied by a sample rate this gives the most samples a channel may have: at 48000 Hz each
// allowed minute adds 2880000.
constexpr std::uint64_t kMaxSecondsPerChannel = longest_import_minutes * 60;

// Containers an imported file may be; FFmpeg refuses any other demuxer.
constexpr const char* kFormatWhitelist = "mov,aac,mp3,wav,w64,aiff,flac,ogg,caf,matroska,webm";

// `RTLD_NOW` resolves the library's symbols at once, so an unusable library fails here and not in
// the middle of a decode. `RTLD_LOCAL` keeps its symbols from serving other libraries.
void* system_open(const char* soname) { return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL); }
void* system_symbol(void* library, const char* name) { return ::dlsym(library, name); }

// Fills one function pointer from a library; false when the name is missing.
template <typename Fn>
bool bind(const LibraryLoader& loader, void* library, const char* name, Fn& target) {
  void* address = loader.symbol(library, name);
  if (address == nullptr) return false;
  static_assert(sizeof(Fn) == sizeof(void*));
  // The address is copied bytewise because C++ doesn't guarantee a cast from an object pointer to
  // a function pointer. The assertion above makes sure that both have the same size.
  std::memcpy(&target, &address, sizeof(target));
  return true;
}

// Returns null when the library or a single name is missing, so a table that exists has each
// pointer set. The library is left open, since the pointers lead into it.
std::shared_ptr<const LameApi> load_lame(const LibraryLoader& loader) {
  void* library = loader.open("libmp3lame.so.0");
  if (library == nullptr) return nullptr;
  auto api = std::make_shared<LameApi>();
  const bool complete =
      bind(loader, library, "lame_init", api->lame_init) &&
      bind(loader, library, "lame_set_in_samplerate", api->lame_set_in_samplerate) &&
      bind(loader, library, "lame_set_out_samplerate", api->lame_set_out_samplerate) &&
      bind(loader, library, "lame_set_num_channels", api->lame_set_num_channels) &&
      bind(loader, library, "lame_set_brate", api->lame_set_brate) &&
      bind(loader, library, "lame_set_VBR", api->lame_set_VBR) &&
      bind(loader, library, "lame_set_mode", api->lame_set_mode) &&
      bind(loader, library, "lame_set_quality", api->lame_set_quality) &&
      bind(loader, library, "lame_set_bWriteVbrTag", api->lame_set_bWriteVbrTag) &&
      bind(loader, library, "lame_init_params", api->lame_init_params) &&
      bind(loader, library, "lame_encode_buffer_interleaved", api->lame_encode_buffer_interleaved) &&
      bind(loader, library, "lame_encode_flush", api->lame_encode_flush) &&
      bind(loader, library, "lame_get_lametag_frame", api->lame_get_lametag_frame) &&
      bind(loader, library, "lame_close", api->lame_close);
  if (!complete) return nullptr;
  return api;
}

// Gives null unless the three libraries open, hold each name and report the expected major
// version. A partly filled table never leaves this function.
std::shared_ptr<const FfmpegApi> load_ffmpeg(const LibraryLoader& loader) {
  // The major version is part of the file name, so major 59 of a library asks for a name ending in
  // ".so.59" and other majors installed beside it are passed over.
  const std::string util_name = fmt::format("libavutil.so.{}", LIBAVUTIL_VERSION_MAJOR);
  const std::string codec_name = fmt::format("libavcodec.so.{}", LIBAVCODEC_VERSION_MAJOR);
  const std::string format_name = fmt::format("libavformat.so.{}", LIBAVFORMAT_VERSION_MAJOR);
  // Opened from the bottom up, as libavcodec needs libavutil and libavformat needs both. After a
  // failure the later ones aren't tried, so testing `format` covers all three.
  void* util = loader.open(util_name.c_str());
  void* codec = util == nullptr ? nullptr : loader.open(codec_name.c_str());
  void* format = codec == nullptr ? nullptr : loader.open(format_name.c_str());
  if (format == nullptr) return nullptr;

  auto api = std::make_shared<FfmpegApi>();
  const bool complete =
      bind(loader, format, "avformat_version", api->avformat_version) &&
      bind(loader, codec, "avcodec_version", api->avcodec_version) &&
      bind(loader, util, "avutil_version", api->avutil_version) &&
      bind(loader, format, "avformat_open_input", api->avformat_open_input) &&
      bind(loader, format, "avformat_find_stream_info", api->avformat_find_stream_info) &&
      bind(loader, format, "av_find_best_stream", api->av_find_best_stream) &&
      bind(loader, format, "av_read_frame", api->av_read_frame) &&
      bind(loader, format, "avformat_close_input", api->avformat_close_input) &&
      bind(loader, codec, "avcodec_find_decoder", api->avcodec_find_decoder) &&
      bind(loader, codec, "avcodec_alloc_context3", api->avcodec_alloc_context3) &&
      bind(loader, codec, "avcodec_parameters_to_context", api->avcodec_parameters_to_context) &&
      bind(loader, codec, "avcodec_open2", api->avcodec_open2) &&
      bind(loader, codec, "avcodec_send_packet", api->avcodec_send_packet) &&
      bind(loader, codec, "avcodec_receive_frame", api->avcodec_receive_frame) &&
      bind(loader, codec, "avcodec_free_context", api->avcodec_free_context) &&
      bind(loader, codec, "av_packet_alloc", api->av_packet_alloc) &&
      bind(loader, codec, "av_packet_unref", api->av_packet_unref) &&
      bind(loader, codec, "av_packet_free", api->av_packet_free) &&
      bind(loader, util, "av_frame_alloc", api->av_frame_alloc) &&
      bind(loader, util, "av_frame_free", api->av_frame_free) &&
      bind(loader, util, "av_dict_set", api->av_dict_set) &&
      bind(loader, util, "av_dict_free", api->av_dict_free) &&
      bind(loader, util, "av_strerror", api->av_strerror) &&
      bind(loader, util, "av_log_set_level", api->av_log_set_level);
  if (!complete) return nullptr;
  // FFmpeg packs a version as major << 16 | minor << 8 | micro, so the shift leaves the major
  // number. The file name alone proves nothing about the contents, and the loader can be replaced
  // by the caller.
  const bool versions_match = (api->avformat_version() >> 16) == LIBAVFORMAT_VERSION_MAJOR &&
                              (api->avcodec_version() >> 16) == LIBAVCODEC_VERSION_MAJOR &&
                              (api->avutil_version() >> 16) == LIBAVUTIL_VERSION_MAJOR;
  if (!versions_match) return nullptr;
  // Decoding problems reach the user as messages; FFmpeg's own log would only
  // clutter the studio's standard error.
  api->av_log_set_level(AV_LOG_QUIET);
  return api;
}

std::string error_text(const FfmpegApi& api, int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  // A negative result means FFmpeg has no description for the code, so the number itself is shown.
  if (api.av_strerror(code, text.data(), text.size()) < 0) return fmt::format("error {}", code);
  return std::string(text.data());
}

// The FFmpeg objects of one decode, released on every path.
struct DecodeSession {
  // Only a reference: the table must outlive the session, because the destructor calls through it.
  const FfmpegApi& api;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  AVDictionary* options = nullptr;

  explicit DecodeSession(const FfmpegApi& ffmpeg) : api(ffmpeg) {}
  // A copy would free the same objects twice.
  DecodeSession(const DecodeSession&) = delete;
  DecodeSession& operator=(const DecodeSession&) = delete;
  ~DecodeSession() {
    if (frame != nullptr) api.av_frame_free(&frame);
    if (packet != nullptr) api.av_packet_free(&packet);
    if (codec != nullptr) api.avcodec_free_context(&codec);
    // A failed `avformat_open_input` frees the context itself and sets the pointer to null, so
    // this test skips it.
    if (format != nullptr) api.avformat_close_input(&format);
    // Opening a file replaces the dictionary by one with the options it didn't use, so there may
    // be something to free after success too.
    if (options != nullptr) api.av_dict_free(&options);
  }
};

// One sample of a frame as a float, whatever FFmpeg's sample format.
float sample_at(const AVFrame& frame, int channel, int index, int channels) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = format >= AV_SAMPLE_FMT_U8P && format <= AV_SAMPLE_FMT_DBLP;
  const auto* plane = planar ? frame.extended_data[channel] : frame.extended_data[0];
  // With `planar` set, each channel has its own plane and the index is the position in it.
  // Otherwise the channels alternate in one plane: index 3 of channel 1 in stereo is at 3 * 2 + 1
  // = 7.
  const std::size_t at = planar ? static_cast<std::size_t>(index)
                                : static_cast<std::size_t>(index) * static_cast<std::size_t>(channels) +
                                      static_cast<std::size_t>(channel);
  switch (format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
      // Unsigned 8-bit audio rests at 128: 0 becomes -1, 128 becomes 0 and 255 becomes about
      // 0.992.
      return (static_cast<float>(plane[at]) - 128.0f) / 128.0f;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P: {
      std::int16_t v;
      // The plane is a byte pointer, so the value is copied out, which avoids reading it through a
      // pointer of another type.
      std::memcpy(&v, plane + at * sizeof v, sizeof v);
      // Dividing by 32768 maps -32768 to exactly -1 and 16384 to 0.5; the largest value, 32767,
      // stays just below 1.
      return static_cast<float>(v) / 32768.0f;
    }
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P: {
      std::int32_t v;
      std::memcpy(&v, plane + at * sizeof v, sizeof v);
      // A double holds each 32-bit integer exactly, so precision is lost only once, in the cast to
      // float.
      return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_S64P: {
      std::int64_t v;
      std::memcpy(&v, plane + at * sizeof v, sizeof v);
      return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0);
    }
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP: {
      float v;
      std::memcpy(&v, plane + at * sizeof v, sizeof v);
      // Float samples pass unscaled and unclamped, so values beyond -1 and 1 survive.
      return v;
    }
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP: {
      double v;
      std::memcpy(&v, plane + at * sizeof v, sizeof v);
      return static_cast<float>(v);
    }
    default:
      // `take` refuses unknown formats before it asks for samples, so this only gives the switch a
      // value.
      return 0.0f;
  }
}

// Guards `sample_at`, which would otherwise turn samples of an unknown format into silence without
// an error.
bool known_sample_format(int format) {
  return format >= AV_SAMPLE_FMT_U8 && format < AV_SAMPLE_FMT_NB && format != AV_SAMPLE_FMT_NONE;
}

// Decodes what the codec has ready into the channels; stops at the first refusal.
class FrameCollector {
 public:
  // `expected` is the length the stream declares, 0 when it declares none
  // worth a reservation.
  FrameCollector(DecodeSession& session, std::string_view name, DecodedAudio& audio, std::uint64_t expected)
      : session_(session), name_(name), audio_(audio), expected_(expected) {}

  // Takes every frame the decoder has; a skipped corrupt frame is not a failure.
  base::Status drain() {
    for (;;) {
      const int code = session_.api.avcodec_receive_frame(session_.codec, session_.frame);
      // EAGAIN means that the decoder wants another packet, EOF that it has been flushed to the
      // end. Both are the normal way out.
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
      if (code == AVERROR_INVALIDDATA) continue;
      if (code < 0) return base::fail(ffmpeg_read_error(name_, error_text(session_.api, code)));
      auto taken = take(*session_.frame);
      if (!taken) return taken;
    }
  }

 private:
  // Appends one frame to the result, or fails when the frame doesn't fit the shape set by the
  // first. Samples of earlier frames stay in `audio_` after a failure; the caller drops them.
  base::Status take(const AVFrame& frame) {
    // The first decoded block sets the shape: a stream's header can give only
    // its core rate or channels (HE-AAC doubles the rate, parametric stereo
    // makes two channels of one).
    if (channels_ == 0) {
      // A frame without a rate of its own keeps the one from the stream's header.
      if (frame.sample_rate != 0) audio_.rate = static_cast<std::uint32_t>(frame.sample_rate);
      if (frame.ch_layout.nb_channels <= 0 || audio_.rate < lowest_import_rate ||
          audio_.rate > highest_import_rate) {
        return base::fail(fmt::format("{} isn't an audio file this app can read.", name_));
      }
      // The source's count is kept even when fewer channels are stored, as `sample_at` needs it to
      // step through interleaved samples.
      channels_ = frame.ch_layout.nb_channels;
      // More than two channels aren't mixed down: of six, the first two are kept and the others
      // dropped.
      audio_.channels.resize(channels_ > 2 ? 2 : static_cast<std::size_t>(channels_));
      // Only a reservation. When the length was counted at a core rate of 24000 Hz and the frames
      // come at 48000 Hz, it covers half and the vectors grow as needed.
      for (auto& channel : audio_.channels) channel.reserve(static_cast<std::size_t>(expected_));
    }
    // A rate of 0 counts as unchanged. The result has one rate for the whole file and nothing here
    // resamples, so a real change can't be represented.
    if (frame.sample_rate != 0 && static_cast<std::uint32_t>(frame.sample_rate) != audio_.rate) {
      return base::fail(fmt::format("{} changes its sample rate part way through.", name_));
    }
    // A different count would also break the interleaved step and could ask for a plane the frame
    // doesn't have.
    if (frame.ch_layout.nb_channels != channels_) {
      return base::fail(fmt::format("{} changes its channel count part way through.", name_));
    }
    if (!known_sample_format(frame.format)) {
      return base::fail(ffmpeg_read_error(name_, "the samples are in a format this app doesn't know"));
    }
    for (std::size_t c = 0; c < audio_.channels.size(); ++c) {
      auto& out = audio_.channels[c];
      for (int i = 0; i < frame.nb_samples; ++i) {
        out.push_back(sample_at(frame, static_cast<int>(c), i, channels_));
      }
    }
    // Tested after the append, so the result can pass the limit by at most one frame before the
    // decode ends. A length of exactly the limit is accepted.
    if (audio_.channels[0].size() > static_cast<std::uint64_t>(audio_.rate) * kMaxSecondsPerChannel) {
      return base::fail(fmt::format("{} is longer than {} minutes.", name_, longest_import_minutes));
    }
    return {};
  }

  DecodeSession& session_;
  std::string_view name_;
  DecodedAudio& audio_;
  std::uint64_t expected_;
  int channels_ = 0;  // of the source, known from the first block
};

// The length a stream declares in samples, or -1 when it declares none it can vouch for.
std::int64_t declared_samples(const AVFormatContext& format, const AVStream& stream, std::uint32_t rate) {
  // FFmpeg marks an unknown duration with a special value, which must not enter the calculation.
  if (stream.duration == AV_NOPTS_VALUE || stream.duration < 0) return -1;
  // A duration worked out from the bit rate is only an estimate, and can be far off for
  // variable-rate files.
  if (format.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return -1;
  // Keeps a zero denominator from reaching the division below.
  if (stream.time_base.num <= 0 || stream.time_base.den <= 0) return -1;
  // The duration counts units of `time_base`: 5000 units of 1/1000 s at 48000 Hz are 5000 * 1 *
  // 48000 / 1000 = 240000 samples. The product of a 63-bit, a 31-bit and a 32-bit factor stays
  // within 126 bits, so it can't overflow here, though it could in 64.
  const __int128 samples =
      static_cast<__int128>(stream.duration) * stream.time_base.num * rate / stream.time_base.den;
  // A result too large for the return type is held at its maximum, which the caller then finds to
  // be over its limit.
  return samples > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(samples);
}

}  // namespace

LibraryLoader system_library_loader() { return LibraryLoader{&system_open, &system_symbol}; }

// The two loads are independent: a missing LAME leaves FFmpeg usable, and the other way round.
MediaCodecs load_media_codecs(const LibraryLoader& loader) {
  return MediaCodecs{load_lame(loader), load_ffmpeg(loader)};
}

const MediaCodecs& media_codecs_once() {
  // Loaded at the first call, and only once even when threads call together. A failed load is kept
  // as well, so a library installed later is found only after a restart.
  static const MediaCodecs codecs = load_media_codecs(system_library_loader());
  return codecs;
}

base::Result<std::shared_ptr<const LameApi>> require_lame(const MediaCodecs& codecs) {
  if (!codecs.lame) return base::fail(fmt::format("MP3 {}.", kMp3MissingText));
  // Hands out a share of the table, so it stays alive for the holder even when `codecs` goes away.
  return codecs.lame;
}

std::string ffmpeg_missing_message() {
  return "M4A needs the FFmpeg decoding libraries (Debian packages libavformat59 and libavcodec59).";
}

std::string ffmpeg_read_error(std::string_view display_name, std::string_view error) {
  return fmt::format("{} couldn't be read by FFmpeg: {}", display_name, error);
}

// Returns at most two channels of equal length at the rate of the decoded frames. A corrupt packet
// or frame is skipped, while other errors end the decode and nothing of the partial result is
// returned.
base::Result<DecodedAudio> decode_with_ffmpeg(const MediaCodecs& codecs, std::string_view display_name,
                                              const std::filesystem::path& path) {
  if (!codecs.ffmpeg) return base::fail(ffmpeg_missing_message());
  const FfmpegApi& api = *codecs.ffmpeg;
  DecodeSession session(api);
  const auto read_error = [&](int code) {
    return base::fail(ffmpeg_read_error(display_name, error_text(api, code)));
  };
  const auto not_audio = [&] {
    return base::fail(fmt::format("{} isn't an audio file this app can read.", display_name));
  };

  // The "file:" prefix keeps a name with a colon from being read as another protocol.
  api.av_dict_set(&session.options, "protocol_whitelist", "file", 0);
  api.av_dict_set(&session.options, "format_whitelist", kFormatWhitelist, 0);
  const std::string url = "file:" + path.string();
  // A missing file, a container outside the whitelist and an unreadable header all end here, with
  // FFmpeg's own text as the reason.
  if (int code = api.avformat_open_input(&session.format, url.c_str(), nullptr, &session.options); code < 0) {
    return read_error(code);
  }
  // Some containers carry little in their header, so FFmpeg reads ahead in the file to complete
  // the rate and channels tested below.
  if (int code = api.avformat_find_stream_info(session.format, nullptr); code < 0) return read_error(code);
  // Picks by media type, so a cover picture, which FFmpeg presents as a video stream, is passed
  // over. A negative result means that there is no audio stream.
  const int stream_index = api.av_find_best_stream(session.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream_index < 0) return not_audio();
  const AVStream& stream = *session.format->streams[stream_index];
  const AVCodecParameters& parameters = *stream.codecpar;

  const int channels = parameters.ch_layout.nb_channels;
  // An early refusal based on the header. `take` tests the rate and channels again on the first
  // frame, because decoding can change both.
  if (channels <= 0 || parameters.sample_rate < static_cast<int>(lowest_import_rate) ||
      parameters.sample_rate > static_cast<int>(highest_import_rate)) {
    return not_audio();
  }
  DecodedAudio audio;
  audio.rate = static_cast<std::uint32_t>(parameters.sample_rate);
  // A declared length is a header's word, which a cut-off download or a
  // broken writer gets wrong: the limit counts the decoded samples, and the
  // declared length only sizes the first allocation when it lies within it.
  const std::uint64_t cap = static_cast<std::uint64_t>(audio.rate) * kMaxSecondsPerChannel;
  const std::int64_t declared = declared_samples(*session.format, stream, audio.rate);
  // An unknown, zero or overlong length becomes 0, which reserves nothing, so a false header can't
  // cause a huge allocation.
  const std::uint64_t expected =
      declared > 0 && static_cast<std::uint64_t>(declared) <= cap ? static_cast<std::uint64_t>(declared) : 0;

  const AVCodec* decoder = api.avcodec_find_decoder(parameters.codec_id);
  if (decoder == nullptr) return read_error(AVERROR_DECODER_NOT_FOUND);
  session.codec = api.avcodec_alloc_context3(decoder);
  session.packet = api.av_packet_alloc();
  session.frame = api.av_frame_alloc();
  // One test is enough for the three allocations, as the session frees those that succeeded.
  if (session.codec == nullptr || session.packet == nullptr || session.frame == nullptr) {
    return read_error(AVERROR(ENOMEM));
  }
  // Has to come before the decoder is opened, since it copies in the rate, the channel layout and
  // the codec's setup data.
  if (int code = api.avcodec_parameters_to_context(session.codec, &parameters); code < 0)
    return read_error(code);
  if (int code = api.avcodec_open2(session.codec, decoder, nullptr); code < 0) return read_error(code);

  FrameCollector collector(session, display_name, audio, expected);
  for (;;) {
    const int code = api.av_read_frame(session.format, session.packet);
    if (code == AVERROR_EOF) break;
    if (code < 0) return read_error(code);
    // The reader returns the packets of all streams in file order. The foreign ones must still be
    // released, as each read fills the packet anew.
    if (session.packet->stream_index != stream_index) {
      api.av_packet_unref(session.packet);
      continue;
    }
    const int sent = api.avcodec_send_packet(session.codec, session.packet);
    // The decoder keeps its own reference to the data, so the packet can be released at once,
    // before the error test that may return.
    api.av_packet_unref(session.packet);
    // Invalid data costs only this packet, so a file with a damaged spot still gives the rest of
    // its sound.
    if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) return read_error(sent);
    // Emptying the decoder after each packet makes room for the next one, and lets the length
    // limit stop an overlong file early.
    if (auto drained = collector.drain(); !drained) return base::fail(drained.error());
  }
  // What the decoder still holds at the end of the stream.
  if (int code = api.avcodec_send_packet(session.codec, nullptr); code < 0 && code != AVERROR_EOF) {
    return read_error(code);
  }
  if (auto drained = collector.drain(); !drained) return base::fail(drained.error());

  // `channels` is empty when no frame came out at all, and the first channel is empty when the
  // frames had no samples.
  if (audio.channels.empty() || audio.channels[0].empty()) {
    return base::fail(fmt::format("{} has no sound in it.", display_name));
  }
  return audio;
}

}  // namespace vantrel::platform
