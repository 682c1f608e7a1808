#include "platform/jack_pro_driver.hpp"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/realtime.hpp"
#include "platform/jack_clients.hpp"

namespace vantrel::platform {
namespace {

// Owns the array that `jack_get_ports` allocates, which has to be released with `jack_free`. Don't
// copy it, or the array would be freed twice.
struct PortList {
  const char** names = nullptr;
  ~PortList() {
    if (names) jack_free(names);
  }
  std::vector<std::string> to_vector() const {
    std::vector<std::string> out;
    // The array ends with a null pointer. `names` itself is null when no port matches, which gives
    // an empty list.
    for (const char** p = names; p && *p; ++p) out.emplace_back(*p);
    return out;
  }
};

std::vector<std::string> physical_ports(jack_client_t* client, unsigned long direction) {
  PortList list{jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | direction)};
  return list.to_vector();
}

class JackProDriver final : public ProDriver {
 public:
  ~JackProDriver() override {
    stop();
    dispose_buffers();
    if (client_) close_jack_client(client_);
  }

  bool init(void*) override {
    if (client_) return true;
    jack_status_t status{};
    client_ = open_jack_client(std::string(jack_pro_client_name).c_str(), &status);
    if (!client_) {
      set_error("the JACK server isn't running");
      return false;
    }
    jack_on_info_shutdown(client_, &JackProDriver::on_shutdown, this);
    jack_set_process_callback(client_, &JackProDriver::on_process, this);
    jack_set_buffer_size_callback(client_, &JackProDriver::on_buffer_size, this);
    jack_set_sample_rate_callback(client_, &JackProDriver::on_sample_rate, this);
    capture_ = physical_ports(client_, JackPortIsOutput);
    playback_ = physical_ports(client_, JackPortIsInput);
    rate_ = jack_get_sample_rate(client_);
    period_ = jack_get_buffer_size(client_);
    return true;
  }

  // Copies the whole fixed-size array with its terminator, so `text` must have room for
  // `pro_error_text_size` characters.
  void get_error_message(char* text) override { std::memcpy(text, error_.data(), error_.size()); }

  ProError start() override {
    if (!client_ || infos_.empty()) return not_ready();
    if (running_.load()) return pro_ok;
    // Set before activation because the first cycle can run before `jack_activate` returns, and
    // `process` would answer it with silence.
    running_.store(true);
    if (jack_activate(client_) != 0) {
      running_.store(false);
      set_error("the JACK server refused to run the client");
      return pro_hardware_malfunction;
    }
    activated_ = true;
    // Ports can only be connected once the client is active. The channel index needs no check
    // here: `create_buffers` checked it, and the port lists don't change after `init`.
    for (const Port& port : ports_) {
      const auto& physical = port.is_input ? capture_ : playback_;
      const std::string& other = physical[static_cast<std::size_t>(port.channel)];
      const char* own = jack_port_name(port.port);
      if (port.is_input) {
        jack_connect(client_, other.c_str(), own);
      } else {
        jack_connect(client_, own, other.c_str());
      }
    }
    return pro_ok;
  }

  // Must not be called from inside the host's buffer switch: that cycle is counted in `in_cycle_`,
  // so the wait would never end.
  ProError stop() override {
    running_.store(false);
    // A cycle that saw `running_` before it was cleared is still counted in
    // `in_cycle_`; once that is 0 no buffer switch runs or will run.
    while (in_cycle_.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    // With the server gone there is no graph to leave, so only the local state is reset.
    if (activated_ && !server_gone_.load()) jack_deactivate(client_);
    activated_ = false;
    return pro_ok;
  }

  ProError get_channels(std::int32_t* inputs, std::int32_t* outputs) override {
    if (!client_) return not_ready();
    *inputs = static_cast<std::int32_t>(capture_.size());
    *outputs = static_cast<std::int32_t>(playback_.size());
    return pro_ok;
  }

  ProError get_latencies(std::int32_t* input, std::int32_t* output) override {
    if (!client_) return not_ready();
    *input = port_latency(capture_, JackCaptureLatency, true);
    *output = port_latency(playback_, JackPlaybackLatency, false);
    return pro_ok;
  }

  ProError get_buffer_size(std::int32_t* min_size, std::int32_t* max_size, std::int32_t* preferred,
                           std::int32_t* granularity) override {
    if (!client_) return not_ready();
    // With one possible size, minimum, maximum and preferred are equal and there is no step
    // between sizes.
    const auto period = static_cast<std::int32_t>(period_);
    *min_size = period;
    *max_size = period;
    *preferred = period;
    *granularity = 0;
    return pro_ok;
  }

  ProError can_sample_rate(double rate) override {
    if (!client_) return not_ready();
    if (rate == static_cast<double>(rate_)) return pro_ok;
    set_error(fmt::format("the JACK server runs at {} Hz", rate_));
    return pro_no_clock;
  }

  ProError get_sample_rate(double* rate) override {
    if (!client_) return not_ready();
    *rate = static_cast<double>(rate_);
    return pro_ok;
  }

  // Changes nothing: it succeeds for the rate the server already has and is refused for others.
  ProError set_sample_rate(double rate) override { return can_sample_rate(rate); }

  ProError get_channel_info(ProChannelInfo* info) override {
    if (!client_) return not_ready();
    const auto& physical = info->is_input ? capture_ : playback_;
    if (info->channel < 0 || static_cast<std::size_t>(info->channel) >= physical.size()) {
      set_error("no such channel");
      return pro_invalid_parameter;
    }
    info->type = pro_float32;
    info->is_active = 0;
    info->group = 0;
    const std::string& name = physical[static_cast<std::size_t>(info->channel)];
    // A long port name is cut to leave room for the terminator: 40 characters in a field of 32
    // keep the first 31.
    const std::size_t n = std::min(name.size(), info->name.size() - 1);
    std::memcpy(info->name.data(), name.data(), n);
    info->name[n] = '\0';
    return pro_ok;
  }

  // Fills in the `buffers` pointers of the caller's `infos`, which stay valid until
  // `dispose_buffers`. `callbacks` is kept as a pointer, so the caller's struct must live as long.
  ProError create_buffers(ProBufferInfo* infos, std::int32_t count, std::int32_t size,
                          const ProCallbacks* callbacks) override {
    if (!client_) return not_ready();
    // `infos_` is only filled at the end of a successful call, so a failed attempt leaves it empty
    // and can be repeated.
    if (!infos_.empty()) {
      set_error("the buffers exist already");
      return pro_invalid_mode;
    }
    if (size != static_cast<std::int32_t>(period_)) {
      set_error(fmt::format("the JACK server runs {} frames a period", period_));
      return pro_invalid_mode;
    }
    for (std::int32_t i = 0; i < count; ++i) {
      const auto& physical = infos[i].is_input ? capture_ : playback_;
      if (infos[i].channel < 0 || static_cast<std::size_t>(infos[i].channel) >= physical.size()) {
        set_error("no such channel");
        dispose_buffers();
        return pro_invalid_parameter;
      }
      // Channels count from 0 and port names from 1: input channel 0 becomes "in_1". Asking for
      // the same channel twice repeats the name, which JACK refuses.
      const std::string name = fmt::format("{}_{}", infos[i].is_input ? "in" : "out", infos[i].channel + 1);
      jack_port_t* port = jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                             infos[i].is_input ? JackPortIsInput : JackPortIsOutput, 0);
      if (!port) {
        set_error(fmt::format("the JACK server refused the port {}", name));
        dispose_buffers();
        return pro_no_memory;
      }
      // Growing `ports_` moves the earlier entries, but a moved vector keeps its storage, so
      // pointers already handed out in `infos` stay good.
      Port& own = ports_.emplace_back(Port{port, infos[i].is_input != 0, infos[i].channel, {}});
      for (int h = 0; h < 2; ++h) {
        own.halves[h].assign(static_cast<std::size_t>(size), 0.0f);
        infos[i].buffers[h] = own.halves[h].data();
      }
    }
    infos_.assign(infos, infos + count);
    // Stored last, when the ports and halves are complete.
    callbacks_.store(callbacks);
    return pro_ok;
  }

  // Also cleans up after a half-finished `create_buffers`. The order matters: `stop` ends the
  // cycles first, since `process` walks `ports_` without a lock.
  ProError dispose_buffers() override {
    if (running_.load()) stop();
    callbacks_.store(nullptr);
    if (client_ && !server_gone_.load()) {
      for (const Port& port : ports_) jack_port_unregister(client_, port.port);
    }
    ports_.clear();
    infos_.clear();
    return pro_ok;
  }

  ProError control_panel() override { return pro_not_present; }

  // The outputs are copied after every buffer switch anyway.
  ProError output_ready() override { return pro_not_present; }

 private:
  struct Port {
    jack_port_t* port;
    bool is_input;
    std::int32_t channel;
    std::vector<float> halves[2];
  };

  static int on_process(jack_nframes_t frames, void* arg) VANTREL_NONBLOCKING {
    static_cast<JackProDriver*>(arg)->process(frames);
    return 0;
  }

  void process(jack_nframes_t frames) noexcept VANTREL_NONBLOCKING {
    // Counted before `running_` is read, while `stop` clears `running_` before it reads the count.
    // With the atomics' default ordering, either this cycle sees the stop or `stop` sees this
    // cycle.
    in_cycle_.fetch_add(1);
    const ProCallbacks* callbacks = callbacks_.load();
    // The halves hold exactly `period_` frames, so a cycle of another length must not be copied
    // into them. 256 frames are 1024 bytes a port.
    if (running_.load() && callbacks && frames == period_) {
      const std::size_t bytes = frames * sizeof(float);
      for (Port& port : ports_) {
        if (port.is_input)
          std::memcpy(port.halves[half_].data(), jack_port_get_buffer(port.port, frames), bytes);
      }
      callbacks->buffer_switch(half_, 1);
      for (Port& port : ports_) {
        if (!port.is_input)
          std::memcpy(jack_port_get_buffer(port.port, frames), port.halves[half_].data(), bytes);
      }
      // Alternates 0, 1, 0, and so on; it only moves when the host was called, so the host never
      // misses a half.
      half_ ^= 1;
    } else {
      // JACK doesn't clear output buffers itself, so a cycle without the host has to write the
      // silence.
      for (Port& port : ports_) {
        if (!port.is_input) std::memset(jack_port_get_buffer(port.port, frames), 0, frames * sizeof(float));
      }
    }
    in_cycle_.fetch_sub(1);
  }

  // The server went away: no cycle will run again, and the host is asked to
  // reset, which is how a driver says that it can't go on as it is.
  static void on_shutdown(jack_status_t, const char*, void* arg) {
    jack_server_lost();
    auto* self = static_cast<JackProDriver*>(arg);
    self->server_gone_.store(true);
    self->set_error("the JACK server went away");
    self->request_reset();
  }

  static int on_buffer_size(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackProDriver*>(arg);
    // `period_` keeps its old value, so until the host reacts, `process` plays silence for cycles
    // of the new length. A report of the unchanged size is ignored.
    if (frames != self->period_) self->request_reset();
    return 0;
  }

  static int on_sample_rate(jack_nframes_t rate, void* arg) {
    auto* self = static_cast<JackProDriver*>(arg);
    if (rate != self->rate_) {
      if (const ProCallbacks* callbacks = self->callbacks_.load()) callbacks->sample_rate_did_change(rate);
    }
    return 0;
  }

  void request_reset() {
    if (const ProCallbacks* callbacks = callbacks_.load()) {
      callbacks->message(pro_reset_request, 0, nullptr, nullptr);
    }
  }

  std::int32_t port_latency(const std::vector<std::string>& physical, jack_latency_callback_mode_t mode,
                            bool is_input) const {
    // The latency of the physical port that the first used channel of that
    // direction connects to (channel 0 when no buffers exist yet).
    std::int32_t channel = 0;
    for (const Port& port : ports_) {
      if (port.is_input == is_input) {
        channel = port.channel;
        break;
      }
    }
    if (static_cast<std::size_t>(channel) >= physical.size()) return 0;
    jack_port_t* port = jack_port_by_name(client_, physical[static_cast<std::size_t>(channel)].c_str());
    if (!port) return 0;
    jack_latency_range_t range{};
    jack_port_get_latency_range(port, mode, &range);
    // The range spans the paths through the port; its upper end is the longest delay. A missing
    // port counts as 0.
    return static_cast<std::int32_t>(range.max);
  }

  ProError not_ready() {
    set_error("the driver isn't initialised");
    return pro_invalid_mode;
  }

  // Longer text is cut. The fill clears the rest of an earlier message and keeps a terminator at
  // the end.
  void set_error(std::string_view text) {
    error_.fill('\0');
    std::memcpy(error_.data(), text.data(), std::min(text.size(), error_.size() - 1));
  }

  jack_client_t* client_ = nullptr;
  std::vector<std::string> capture_;
  std::vector<std::string> playback_;
  jack_nframes_t rate_ = 0;
  jack_nframes_t period_ = 0;
  std::vector<ProBufferInfo> infos_;
  std::vector<Port> ports_;
  std::atomic<const ProCallbacks*> callbacks_{nullptr};
  std::atomic<bool> running_{false};
  std::atomic<int> in_cycle_{0};
  std::atomic<bool> server_gone_{false};
  bool activated_ = false;
  // The half the next cycle uses. It is touched only by `process`, and so carries on where it was
  // after a restart.
  std::int32_t half_ = 0;
  std::array<char, pro_error_text_size> error_{};
};

}  // namespace

std::unique_ptr<ProDriver> make_jack_pro_driver() { return std::make_unique<JackProDriver>(); }

}  // namespace vantrel::platform
