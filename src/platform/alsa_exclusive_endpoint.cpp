/*
 * Opens a playback PCM, either by name or from a generated `jack` definition, and drives it as an
 * exclusive endpoint. set_period has to succeed first: it installs the hardware and software
 * parameters and records the period and buffer sizes that wait, period_frames and stream_latency
 * rely on. After that the caller writes, calls start, and alternates wait and write. Underruns are
 * recovered in wait or write, and write sets a stream going again if start had been called.
 */
#include "platform/alsa_exclusive_endpoint.hpp"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <fmt/format.h>

#include <array>
#include <vector>

namespace vantrel::platform {
namespace {

constexpr unsigned exclusive_rate = 48000;
// Periods the buffer holds: the writing thread wakes by poll, not by the
// device's own event, and a server that runs late cycles back to back takes
// several periods at once.
constexpr snd_pcm_uframes_t buffer_periods = 4;
// The generated definition and the open call must use the same name, or the PCM is not found in
// its configuration.
constexpr const char* jack_pcm_name = "vantrel_exclusive";

std::string alsa_text(int error) { return snd_strerror(error); }

// A quoted string of ALSA's configuration syntax.
std::string config_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Escaping keeps a quote in a port name from ending the string early: a"b becomes "a\"b".
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Empty text gives no lines and a final newline adds no empty one, but an empty line in the middle
// is kept.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Maps to little-endian sample formats, with 24 bits packed in three bytes. The unknown format is
// the signal for constrain to refuse with -EINVAL.
snd_pcm_format_t alsa_format(const ExclusiveWaveFormat& format) {
  if (format.is_float) return format.bits == 32 ? SND_PCM_FORMAT_FLOAT_LE : SND_PCM_FORMAT_UNKNOWN;
  switch (format.bits) {
    case 16:
      return SND_PCM_FORMAT_S16_LE;
    case 24:
      return SND_PCM_FORMAT_S24_3LE;
    case 32:
      return SND_PCM_FORMAT_S32_LE;  // 24 valid bits travel in the same container
    default:
      return SND_PCM_FORMAT_UNKNOWN;
  }
}

// Owns one parameter block for the length of a call; copying is deleted so that the block is freed
// once.
struct HwParams {
  snd_pcm_hw_params_t* params = nullptr;
  HwParams() { snd_pcm_hw_params_malloc(&params); }
  ~HwParams() { snd_pcm_hw_params_free(params); }
  HwParams(const HwParams&) = delete;
  HwParams& operator=(const HwParams&) = delete;
};

// Owns the PCM and, for JACK ports, the configuration it was opened from.
class AlsaExclusiveEndpoint final : public ExclusiveEndpoint {
 public:
  AlsaExclusiveEndpoint(snd_pcm_t* pcm, snd_config_t* config) : pcm_(pcm), config_(config) {}
  ~AlsaExclusiveEndpoint() override {
    // The PCM is closed before the configuration that defines it is deleted.
    snd_pcm_close(pcm_);
    if (config_) snd_config_delete(config_);
  }

  base::Result<std::uint32_t> minimum_period() override {
    HwParams hw;
    if (const int err = snd_pcm_hw_params_any(pcm_, hw.params); err < 0) return base::fail(alsa_text(err));
    snd_pcm_hw_params_set_rate(pcm_, hw.params, exclusive_rate, 0);
    snd_pcm_uframes_t frames = 0;
    int dir = 0;
    if (const int err = snd_pcm_hw_params_get_period_size_min(hw.params, &frames, &dir); err < 0) {
      return base::fail(alsa_text(err));
    }
    // A positive dir means the true minimum lies a fraction above `frames`, so it is rounded up:
    // 127 with dir 1 becomes 128.
    return static_cast<std::uint32_t>(frames + (dir > 0 ? 1 : 0));
  }

  bool supports(const ExclusiveWaveFormat& format) override {
    HwParams hw;
    // Only narrows a local parameter block; nothing is installed on the device.
    return constrain(hw, format) == 0;
  }

  PeriodSetup set_period(const ExclusiveWaveFormat& format, std::uint32_t frames) override {
    HwParams hw;
    if (const int err = constrain(hw, format); err < 0)
      return {PeriodSetup::Answer::failed, 0, alsa_text(err)};
    // The size is tested first so that a refusal can be answered with the nearest size. Nothing
    // has been installed at that point, so the caller can ask again with another period.
    if (snd_pcm_hw_params_test_period_size(pcm_, hw.params, frames, 0) != 0) {
      snd_pcm_uframes_t nearest = frames;
      int dir = 0;
      if (const int err = snd_pcm_hw_params_set_period_size_near(pcm_, hw.params, &nearest, &dir); err < 0) {
        return {PeriodSetup::Answer::failed, 0, alsa_text(err)};
      }
      return {PeriodSetup::Answer::not_aligned, static_cast<std::uint32_t>(nearest), {}};
    }
    snd_pcm_hw_params_set_period_size(pcm_, hw.params, frames, 0);
    // ALSA may grant another size and writes it back into `buffer`. A period of 480 asks for 1920
    // frames.
    snd_pcm_uframes_t buffer = buffer_periods * static_cast<snd_pcm_uframes_t>(frames);
    if (const int err = snd_pcm_hw_params_set_buffer_size_near(pcm_, hw.params, &buffer); err < 0) {
      return {PeriodSetup::Answer::failed, 0, alsa_text(err)};
    }
    // Installs the choices and leaves the PCM prepared; the software parameters below can only be
    // set after this.
    if (const int err = snd_pcm_hw_params(pcm_, hw.params); err < 0) {
      return {PeriodSetup::Answer::failed, 0, alsa_text(err)};
    }
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm_, sw);
    // Lets poll wake once a whole period fits in the buffer.
    snd_pcm_sw_params_set_avail_min(pcm_, sw, frames);
    // The queue cannot hold more than the buffer, so a threshold of twice that is out of reach and
    // writing alone does not start playback. The same holds after an underrun, which is why write
    // calls snd_pcm_start itself.
    snd_pcm_sw_params_set_start_threshold(pcm_, sw, buffer * 2);  // started by hand
    if (const int err = snd_pcm_sw_params(pcm_, sw); err < 0) {
      return {PeriodSetup::Answer::failed, 0, alsa_text(err)};
    }
    // Recorded only after both parameter sets were accepted; a period of 0 therefore means that
    // none has been set.
    period_ = frames;
    buffer_ = static_cast<std::uint32_t>(buffer);
    return {};
  }

  base::Result<std::uint32_t> period_frames() override {
    if (period_ == 0) return base::fail(alsa_text(-EBADFD));
    return period_;
  }

  EndpointWait wait(std::chrono::milliseconds timeout) override {
    const int count = snd_pcm_poll_descriptors_count(pcm_);
    // The descriptors go into a fixed array, so waiting needs no allocation here; a PCM with more
    // than 16 is refused.
    if (count <= 0 || count > static_cast<int>(fds_.size())) return EndpointWait::failed;
    // A fixed deadline keeps repeated wake-ups from stretching the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
      if (avail < 0) {
        // An underrun: start again from silence at the next write.
        if (snd_pcm_recover(pcm_, static_cast<int>(avail), 1) < 0) return EndpointWait::failed;
        return EndpointWait::ready;
      }
      if (static_cast<std::uint32_t>(avail) >= period_) return EndpointWait::ready;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The cast truncates, so less than a millisecond left already counts as timed out.
      if (left.count() <= 0) return EndpointWait::timed_out;
      snd_pcm_poll_descriptors(pcm_, fds_.data(), static_cast<unsigned>(count));
      const int ready = poll(fds_.data(), static_cast<nfds_t>(count), static_cast<int>(left.count()));
      // A signal that interrupts poll is not in itself a failure.
      if (ready < 0 && errno != EINTR) return EndpointWait::failed;
      if (ready == 0) return EndpointWait::timed_out;
      unsigned short events = 0;
      // Plugins may use descriptors whose raw events do not mean what they say, so ALSA translates
      // them. Readiness is still decided by the available frames at the top of the loop.
      snd_pcm_poll_descriptors_revents(pcm_, fds_.data(), static_cast<unsigned>(count), &events);
      if (events & (POLLERR | POLLNVAL)) {
        // An error event during an underrun is expected: the next round's snd_pcm_avail_update
        // reports it and recovery happens there.
        if (snd_pcm_state(pcm_) != SND_PCM_STATE_XRUN) return EndpointWait::failed;
      }
    }
  }

  base::Status write(std::span<const std::byte> bytes, std::uint32_t frames) override {
    snd_pcm_sframes_t written = snd_pcm_writei(pcm_, bytes.data(), frames);
    // An underrun (-EPIPE) or a suspend (-ESTRPIPE) is recovered once and the same bytes are
    // written again; a second error is returned. The PCM does not block, so a full buffer also
    // comes back as an error, and callers should wait first.
    if (written == -EPIPE || written == -ESTRPIPE) {
      if (const int err = snd_pcm_recover(pcm_, static_cast<int>(written), 1); err < 0) {
        return base::fail(alsa_text(err));
      }
      written = snd_pcm_writei(pcm_, bytes.data(), frames);
    }
    if (written < 0) return base::fail(alsa_text(static_cast<int>(written)));
    // After an underrun the PCM waits prepared; a started stream goes on.
    if (started_ && snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_);
    return {};
  }

  // With a period of 480, a buffer of 1920, 480 frames available and a delay of 1700, queued is
  // 1440 and beyond is 1440. The device adds 1700 - 1440 = 260, which gives 1700. A delay shorter
  // than the queue adds nothing.
  base::Result<std::uint32_t> stream_latency() override {
    snd_pcm_sframes_t delay = 0;
    if (const int err = snd_pcm_delay(pcm_, &delay); err < 0) return base::fail(alsa_text(err));
    const snd_pcm_sframes_t avail = snd_pcm_avail(pcm_);
    const snd_pcm_sframes_t queued = avail < 0 ? 0 : static_cast<snd_pcm_sframes_t>(buffer_) - avail;
    // The periods queued beyond the one the caller counts, and the device's
    // own delay beyond what is queued.
    const auto beyond = static_cast<snd_pcm_sframes_t>(buffer_) - static_cast<snd_pcm_sframes_t>(period_);
    return static_cast<std::uint32_t>(beyond + std::max<snd_pcm_sframes_t>(0, delay - queued));
  }

  base::Status start() override {
    if (const int err = snd_pcm_start(pcm_); err < 0) return base::fail(alsa_text(err));
    // Set only once the start succeeded, since write takes it as leave to restart the PCM.
    started_ = true;
    return {};
  }

  void stop() override {
    // Cleared so that a later write does not restart the stream; the drop then discards whatever
    // is still queued.
    started_ = false;
    snd_pcm_drop(pcm_);
  }

 private:
  // Narrows a full parameter space step by step and returns 0 or a negative ALSA error. Both
  // supports and set_period go through it, so they judge a format alike.
  int constrain(HwParams& hw, const ExclusiveWaveFormat& format) {
    const snd_pcm_format_t alsa = alsa_format(format);
    if (alsa == SND_PCM_FORMAT_UNKNOWN) return -EINVAL;
    if (const int err = snd_pcm_hw_params_any(pcm_, hw.params); err < 0) return err;
    // Turned off before the rate is set, otherwise a converting plugin could accept 48000 Hz by
    // resampling.
    if (const int err = snd_pcm_hw_params_set_rate_resample(pcm_, hw.params, 0); err < 0) return err;
    if (const int err = snd_pcm_hw_params_set_access(pcm_, hw.params, SND_PCM_ACCESS_RW_INTERLEAVED);
        err < 0) {
      return err;
    }
    if (const int err = snd_pcm_hw_params_set_format(pcm_, hw.params, alsa); err < 0) return err;
    if (const int err = snd_pcm_hw_params_set_channels(pcm_, hw.params, format.channels); err < 0) return err;
    return snd_pcm_hw_params_set_rate(pcm_, hw.params, exclusive_rate, 0);
  }

  snd_pcm_t* pcm_;
  // Null when the PCM was opened by name.
  snd_config_t* config_;
  std::uint32_t period_ = 0;
  // The size ALSA granted, which may differ from four periods.
  std::uint32_t buffer_ = 0;
  bool started_ = false;
  std::array<pollfd, 16> fds_{};
};

// The `jack` plugin's PCM, defined from the port names alone.
base::Result<snd_config_t*> jack_config(std::string_view ports) {
  const std::vector<std::string> names = split_lines(ports);
  if (names.empty()) return base::fail(alsa_text(-EINVAL));
  // Doubled braces are fmt's literal ones. Ports a and b give: pcm.vantrel_exclusive { type jack
  // playback_ports { 0 "a" 1 "b" } }.
  std::string text = fmt::format("pcm.{} {{ type jack playback_ports {{", jack_pcm_name);
  for (std::size_t i = 0; i < names.size(); ++i) text += fmt::format(" {} {}", i, config_string(names[i]));
  text += " } }";
  // A separate tree, apart from ALSA's global configuration. The caller owns it on success; it is
  // deleted here when loading fails.
  snd_config_t* top = nullptr;
  if (const int err = snd_config_top(&top); err < 0) return base::fail(alsa_text(err));
  snd_input_t* input = nullptr;
  int err = snd_input_buffer_open(&input, text.data(), static_cast<ssize_t>(text.size()));
  if (err >= 0) {
    err = snd_config_load(top, input);
    snd_input_close(input);
  }
  if (err < 0) {
    snd_config_delete(top);
    return base::fail(alsa_text(err));
  }
  return top;
}

}  // namespace

base::Result<std::unique_ptr<ExclusiveEndpoint>> open_alsa_exclusive_endpoint(std::string_view identifier) {
  snd_pcm_t* pcm = nullptr;
  if (identifier.starts_with(jack_endpoint_prefix)) {
    auto config = jack_config(identifier.substr(jack_endpoint_prefix.size()));
    if (!config) return base::fail(config.error());
    // Looks the name up in the given tree. The open is non-blocking because wait does the waiting,
    // with a timeout.
    const int err =
        snd_pcm_open_lconf(&pcm, jack_pcm_name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK, *config);
    if (err < 0) {
      // No endpoint exists yet to own the tree, so it is freed here.
      snd_config_delete(*config);
      return base::fail(alsa_text(err));
    }
    return std::make_unique<AlsaExclusiveEndpoint>(pcm, *config);
  }
  // A string_view need not end in a null character, which snd_pcm_open requires.
  const std::string name(identifier);
  if (const int err = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK); err < 0) {
    return base::fail(alsa_text(err));
  }
  return std::make_unique<AlsaExclusiveEndpoint>(pcm, nullptr);
}

ExclusiveEndpointOpener alsa_exclusive_endpoint_opener() { return open_alsa_exclusive_endpoint; }

// The reverse of the split in jack_config: a port's place in the list becomes its channel number.
// An empty list gives the bare prefix, which opening refuses as an invalid argument.
std::string jack_endpoint_identifier(std::span<const std::string> ports) {
  std::string identifier(jack_endpoint_prefix);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) identifier.push_back('\n');
    identifier += ports[i];
  }
  return identifier;
}

}  // namespace vantrel::platform
