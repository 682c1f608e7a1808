/*
 * Presents each JACK client that owns physical ports as an audio device and runs streams on it.
 * Device queries open a short-lived client, read the ports and close it again, while a stream
 * keeps a client of its own. For a stream, open prepares buffers, ports and callbacks, start
 * activates and connects them, and the server then calls run in each cycle to convert between
 * separate port buffers and interleaved callback data. Server loss and period changes go through
 * atomics and a semaphore to a reporting thread, which calls the error callback.
 */
#include "platform/jack_audio_host.hpp"

#include <fmt/format.h>
#include <jack/jack.h>
#include <semaphore.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "base/realtime.hpp"
#include "platform/alsa_exclusive_endpoint.hpp"
#include "platform/jack_clients.hpp"

namespace vantrel::platform {

namespace {

constexpr std::string_view preferred_device = "system";
constexpr const char* order_port = "order";

// The order ports of the open input streams. An output stream connects them
// to its own, so in every cycle the server runs the inputs before the
// outputs and what an input hands over is taken in the same cycle.
struct OrderPorts {
  std::mutex mutex;
  std::vector<std::string> inputs;
};

// One list for the whole process, made at first use. A name stays in it from the start of an input
// stream until its destruction.
OrderPorts& order_ports() {
  static OrderPorts ports;
  return ports;
}
// A callback carries a whole period of the server's, so the route sees the
// period the server runs; only a period grown past the one at the opening
// (with no fixed period asked for) reaches it in parts.
constexpr std::size_t chunk_frames = 1024;

// Closes the client on every way out of a query. It can't be copied, as a second owner would close
// the same handle again.
struct Client {
  jack_client_t* handle = nullptr;
  explicit Client(jack_client_t* client) : handle(client) {}
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    if (handle != nullptr) close_jack_client(handle);
  }
};

base::Result<jack_client_t*> open_client(const char* name) {
  jack_status_t status{};
  jack_client_t* client = open_jack_client(name, &status);
  // A server busy with other servers' clients may drop an opening; it is
  // asked again for a moment before the error stands.
  for (int retry = 0; client == nullptr && (status & JackServerError) != 0 && retry < 10; ++retry) {
    // Ten retries at most, so the pauses add up to no more than 10 * 50 ms, half a second, on top
    // of the openings themselves.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client = open_jack_client(name, &status);
  }
  if (client != nullptr) return client;
  // The status is a set of bits, so each is tested on its own; JackFailure together with
  // JackServerError would print as 0x21 in the message below.
  if ((status & JackServerFailed) != 0) return base::fail(std::string(jack_server_away));
  return base::fail(
      fmt::format("couldn't connect to the JACK server (status 0x{:x})", static_cast<unsigned>(status)));
}

// The physical ports of one direction, grouped by client in the server's order.
struct PortGroup {
  std::string client;
  std::vector<std::string> ports;
};

std::vector<PortGroup> physical_ports(jack_client_t* client, Direction direction) {
  // A device's capture ports are outputs of the graph, its playback ports inputs.
  const unsigned long flags =
      JackPortIsPhysical | (direction == Direction::input ? JackPortIsOutput : JackPortIsInput);
  std::vector<PortGroup> groups;
  const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
  // JACK returns null rather than an empty array when no port matches.
  if (ports == nullptr) return groups;
  for (const char** port = ports; *port != nullptr; ++port) {
    const std::string_view name = *port;
    // Port names read client:port, so system:capture_1 goes to the group system. Within a group
    // the ports keep the server's order, which start later uses as the channel order.
    const std::string owner(name.substr(0, name.find(':')));
    auto group =
        std::find_if(groups.begin(), groups.end(), [&](const PortGroup& g) { return g.client == owner; });
    if (group == groups.end()) group = groups.insert(groups.end(), PortGroup{owner, {}});
    group->ports.emplace_back(name);
  }
  // The array belongs to libjack's allocator; the names have been copied into the groups by now.
  jack_free(ports);
  return groups;
}

// The key of a device is its JACK client's name. The ports are looked up anew, so a device that
// has gone since it was listed gives an error here.
base::Result<PortGroup> device_ports(jack_client_t* client, const AudioDevice& device) {
  for (PortGroup& group : physical_ports(client, device.direction)) {
    if (group.client == device.key) return std::move(group);
  }
  return base::fail(fmt::format("the JACK server has no {} ports of {}",
                                device.direction == Direction::input ? "capture" : "playback", device.key));
}

std::optional<AudioDevice> default_device(Direction direction) {
  auto client = open_client("vantrel-devices");
  if (!client) return std::nullopt;
  Client owner(*client);
  const std::vector<PortGroup> groups = physical_ports(*client, direction);
  if (groups.empty()) return std::nullopt;
  // Takes the preferred client if it has ports in this direction, otherwise the first group in the
  // server's order.
  auto preferred = std::find_if(groups.begin(), groups.end(),
                                [](const PortGroup& g) { return g.client == preferred_device; });
  return AudioDevice{preferred != groups.end() ? preferred->client : groups.front().client, direction};
}

// One stream: a client with one port a channel, interleaving between the
// ports and the data callback, and a thread that hands errors to the error
// callback away from the process thread.
class JackStream : public AudioStream {
 public:
  // The semaphore is made here rather than in open, so the destructor can post to it and destroy
  // it even if the stream never opened.
  JackStream(Direction direction, std::uint16_t channels, std::optional<std::uint32_t> fixed_period,
             PortGroup device, InputCallback input, OutputCallback output, ErrorCallback error)
      : direction_(direction),
        channels_(channels),
        fixed_period_(fixed_period),
        device_(std::move(device)),
        input_(std::move(input)),
        output_(std::move(output)),
        error_(std::move(error)) {
    ::sem_init(&wake_, 0, 0);
  }

  ~JackStream() override {
    // The name leaves the list before the client closes, so an output starting meanwhile doesn't
    // pick up a port that is about to vanish.
    if (!order_name_.empty()) {
      OrderPorts& ports = order_ports();
      const std::lock_guard lock(ports.mutex);
      std::erase(ports.inputs, order_name_);
    }
    if (client_ != nullptr) {
      if (active_ && !server_gone_.load()) jack_deactivate(client_);
      close_jack_client(client_);
    }
    // The client is closed by now, so the reporter can stop and the semaphore can go without a
    // JACK callback still posting to it. The error callback runs on the thread joined here, so it
    // must not destroy its own stream.
    quit_.store(true);
    ::sem_post(&wake_);
    if (reporter_.joinable()) reporter_.join();
    ::sem_destroy(&wake_);
  }

  base::Status open(const std::string& name, std::uint32_t rate) {
    auto client = open_client(name.c_str());
    if (!client) return base::fail(client.error());
    client_ = *client;
    const jack_nframes_t server_rate = jack_get_sample_rate(client_);
    // All clients of a server run at its rate and period, so a request that differs is refused,
    // not converted. The destructor closes the client after a failure here.
    if (server_rate != rate)
      return base::fail(fmt::format("the JACK server runs at {} Hz, not {} Hz", server_rate, rate));
    const jack_nframes_t period = jack_get_buffer_size(client_);
    if (fixed_period_ && *fixed_period_ != period) {
      return base::fail(
          fmt::format("the JACK server runs {} frames a period, not {}", period, *fixed_period_));
    }
    // Sized here, once the server's period is known.
    chunk_frames_ = std::max<std::size_t>(period, chunk_frames);
    // A period of 256 leaves room for 1024 frames, so two channels take 2048 samples; a period of
    // 2048 gets room for 2048 frames. Allocated before the stream runs, because run must not
    // allocate.
    scratch_.assign(chunk_frames_ * channels_, 0.0f);
    ports_.reserve(channels_);
    for (std::uint16_t c = 0; c < channels_; ++c) {
      const std::string port_name =
          fmt::format("{}_{}", direction_ == Direction::input ? "in" : "out", c + 1);
      jack_port_t* port =
          jack_port_register(client_, port_name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                             direction_ == Direction::input ? JackPortIsInput : JackPortIsOutput, 0);
      if (port == nullptr) return base::fail(fmt::format("couldn't make the JACK port {}", port_name));
      ports_.push_back(port);
    }
    // Faces the opposite way to the audio ports: an input stream offers an output here, so the
    // graph leads from input streams to output streams. run neither fills nor reads this port, and
    // start leaves the ordering out if it couldn't be made.
    order_ = jack_port_register(client_, order_port, JACK_DEFAULT_AUDIO_TYPE,
                                direction_ == Direction::input ? JackPortIsOutput : JackPortIsInput, 0);
    // JACK accepts callbacks only while the client is inactive, so they are all set before start.
    jack_set_process_callback(client_, &JackStream::process, this);
    jack_set_buffer_size_callback(client_, &JackStream::period_changed, this);
    jack_on_info_shutdown(client_, &JackStream::shut_down, this);
    // Started last, so a failure above leaves no thread to stop.
    reporter_ = std::thread([this] { report_errors(); });
    return {};
  }

  base::Status start() override {
    if (server_gone_.load()) return base::fail("the JACK server stopped");
    // JACK connects only ports of active clients, so this comes before the connections, and run
    // may be called before they exist.
    if (jack_activate(client_) != 0) return base::fail("the JACK server refused to run the stream");
    active_ = true;
    // Channels pair with device ports by position, up to the shorter list: four channels on a
    // device with two ports leave the last two unconnected.
    for (std::size_t c = 0; c < ports_.size() && c < device_.ports.size(); ++c) {
      const char* ours = jack_port_name(ports_[c]);
      const std::string& theirs = device_.ports[c];
      const int result = direction_ == Direction::input ? jack_connect(client_, theirs.c_str(), ours)
                                                        : jack_connect(client_, ours, theirs.c_str());
      // EEXIST means that the two ports are connected already, which is what was wanted.
      if (result != 0 && result != EEXIST) return base::fail(fmt::format("couldn't connect to {}", theirs));
    }
    if (order_ != nullptr) {
      OrderPorts& ports = order_ports();
      const std::lock_guard lock(ports.mutex);
      // An output links to the inputs listed at this moment, so an input that should run ahead of
      // it has to be started first. The links aren't checked, so a failed one doesn't fail the
      // start.
      if (direction_ == Direction::input) {
        order_name_ = jack_port_name(order_);
        ports.inputs.push_back(order_name_);
      } else {
        for (const std::string& input : ports.inputs)
          jack_connect(client_, input.c_str(), jack_port_name(order_));
      }
    }
    return {};
  }

 private:
  static int process(jack_nframes_t frames, void* arg) noexcept VANTREL_NONBLOCKING {
    static_cast<JackStream*>(arg)->run(frames);
    return 0;
  }

  // Ports past the 64th carry silence: no device the studio meets has more.
  void run(jack_nframes_t frames) noexcept VANTREL_NONBLOCKING {
    std::array<float*, 64> buffers{};
    const std::size_t channels = std::min<std::size_t>(ports_.size(), buffers.size());
    for (std::size_t c = 0; c < channels; ++c) {
      // A port's buffer may differ from cycle to cycle, so the pointers are fetched anew each time
      // and not kept.
      buffers[c] = static_cast<float*>(jack_port_get_buffer(ports_[c], frames));
    }
    for (std::size_t done = 0; done < frames;) {
      // With room for 1024 frames, a period of 2500 goes in parts of 1024, 1024 and 452. The port
      // buffers are read or written from done onwards, while the scratch buffer starts over each
      // time.
      const std::size_t n = std::min<std::size_t>(frames - done, chunk_frames_);
      float* scratch = scratch_.data();
      if (direction_ == Direction::input) {
        for (std::size_t i = 0; i < n; ++i) {
          for (std::size_t c = 0; c < channels_; ++c) {
            // Counting from 0 with two channels, frame 2 of channel 1 lands at 2 * 2 + 1 = 5.
            scratch[i * channels_ + c] = c < channels ? buffers[c][done + i] : 0.0f;
          }
        }
        input_(InputData{scratch, n * channels_});
      } else {
        // Cleared for each part, so samples that the callback leaves untouched play as silence and
        // not as the part before.
        std::fill_n(scratch, n * channels_, 0.0f);
        output_(std::span<float>(scratch, n * channels_));
        for (std::size_t i = 0; i < n; ++i) {
          for (std::size_t c = 0; c < channels; ++c) buffers[c][done + i] = scratch[i * channels_ + c];
        }
      }
      done += n;
    }
  }

  static int period_changed(jack_nframes_t frames, void* arg) noexcept {
    auto* self = static_cast<JackStream*>(arg);
    // Only a stream that asked for a fixed period treats a change as an error; for the others run
    // splits what doesn't fit. The text is made on the reporting thread, so nothing is allocated
    // here.
    if (self->fixed_period_ && frames != *self->fixed_period_) {
      self->changed_period_.store(frames);
      ::sem_post(&self->wake_);
    }
    return 0;
  }

  // Called by libjack as the server goes away: like a signal handler, it
  // only records and wakes the reporting thread.
  static void shut_down(jack_status_t, const char* reason, void* arg) noexcept {
    jack_server_lost();
    auto* self = static_cast<JackStream*>(arg);
    if (reason != nullptr) {
      // Copies at most 255 characters into a zero-filled array, so the last byte still ends the
      // text. It has to come before server_gone_ is set: the reporter reads the reason only after
      // seeing that flag.
      std::strncpy(self->reason_.data(), reason, self->reason_.size() - 1);
    }
    self->server_gone_.store(true);
    ::sem_post(&self->wake_);
  }

  void report_errors() {
    bool reported_gone = false;
    std::uint32_t reported_period = 0;
    while (!quit_.load()) {
      // sem_wait also returns when a signal interrupts it, so it is repeated until a post is
      // taken.
      while (::sem_wait(&wake_) != 0) {
      }
      // The destructor sets the flag before its post, so this wake-up ends the thread, and errors
      // not yet reported are dropped.
      if (quit_.load()) break;
      if (server_gone_.load() && !reported_gone) {
        reported_gone = true;
        const std::string reason(reason_.data());
        error_(reason.empty() ? std::string("the JACK server stopped")
                              : "the JACK server stopped: " + reason);
      }
      const std::uint32_t period = changed_period_.load();
      // The atomic holds just the latest period, so two quick changes may be reported as one, and
      // a wake-up for another reason doesn't repeat the last report.
      if (period != 0 && period != reported_period) {
        reported_period = period;
        error_(fmt::format("the JACK server's period changed to {} frames", period));
      }
    }
  }

  Direction direction_;
  std::size_t channels_;
  std::optional<std::uint32_t> fixed_period_;
  PortGroup device_;
  InputCallback input_;
  OutputCallback output_;
  ErrorCallback error_;
  std::size_t chunk_frames_ = chunk_frames;
  std::vector<float> scratch_;
  std::vector<jack_port_t*> ports_;
  jack_port_t* order_ = nullptr;
  std::string order_name_;
  jack_client_t* client_ = nullptr;
  // Set as soon as activation succeeds, so the destructor also deactivates a stream whose start
  // failed later at a connection.
  bool active_ = false;
  sem_t wake_{};
  std::thread reporter_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> server_gone_{false};
  // 0 means that no change has been seen.
  std::atomic<std::uint32_t> changed_period_{0};
  std::array<char, 256> reason_{};
};

// run picks the callback by the device's direction, so the one for that direction has to be set;
// the other is null and never called.
base::Result<std::unique_ptr<AudioStream>> open_stream(const AudioDevice& device,
                                                       const StreamRequest& request, InputCallback input,
                                                       OutputCallback output, ErrorCallback error) {
  if (request.format != SampleFormat::f32) {
    return base::fail(
        fmt::format("the JACK server carries F32 samples, not {}", sample_format_name(request.format)));
  }
  PortGroup ports;
  {
    // This client only looks up the ports and closes at the end of the block, before the stream
    // opens its own.
    auto client = open_client("vantrel-devices");
    if (!client) return base::fail(client.error());
    Client owner(*client);
    auto found = device_ports(*client, device);
    if (!found) return base::fail(found.error());
    ports = std::move(*found);
  }
  auto stream =
      std::make_unique<JackStream>(device.direction, request.channels, request.period, std::move(ports),
                                   std::move(input), std::move(output), std::move(error));
  const base::Status opened =
      stream->open(device.direction == Direction::input ? "vantrel-in" : "vantrel-out", request.rate);
  // Returning destroys the stream, which closes whatever open had set up.
  if (!opened) return base::fail(opened.error());
  return std::unique_ptr<AudioStream>(std::move(stream));
}

}  // namespace

base::Result<std::vector<AudioDevice>> JackAudioHost::devices() {
  auto client = open_client("vantrel-devices");
  if (!client) return base::fail(client.error());
  Client owner(*client);
  std::vector<AudioDevice> result;
  // A client with ports both ways is listed twice, as two devices that differ only in direction.
  for (const Direction direction : {Direction::input, Direction::output}) {
    for (const PortGroup& group : physical_ports(*client, direction))
      result.push_back({group.client, direction});
  }
  return result;
}

std::optional<AudioDevice> JackAudioHost::default_input() { return default_device(Direction::input); }

std::optional<AudioDevice> JackAudioHost::default_output() { return default_device(Direction::output); }

// The key doubles as the name, so the server isn't asked and a device that has gone still gets
// one.
base::Result<std::string> JackAudioHost::device_name(const AudioDevice& device) { return device.key; }

base::Result<StreamConfig> JackAudioHost::default_config(const AudioDevice& device) {
  auto client = open_client("vantrel-devices");
  if (!client) return base::fail(client.error());
  Client owner(*client);
  auto ports = device_ports(*client, device);
  if (!ports) return base::fail(ports.error());
  // Capped at 65,535 before the narrowing below, where 65,536 would turn into 0.
  const std::size_t channels =
      std::min<std::size_t>(ports->ports.size(), std::numeric_limits<std::uint16_t>::max());
  return StreamConfig{static_cast<std::uint16_t>(channels), jack_get_sample_rate(*client), SampleFormat::f32};
}

base::Result<std::string> JackAudioHost::endpoint_id(const AudioDevice& device) {
  if (device.direction != Direction::output) return base::fail("only an output has an endpoint to play into");
  auto client = open_client("vantrel-devices");
  if (!client) return base::fail(client.error());
  Client owner(*client);
  auto ports = device_ports(*client, device);
  if (!ports) return base::fail(ports.error());
  return jack_endpoint_identifier(ports->ports);
}

base::Result<std::unique_ptr<AudioStream>> JackAudioHost::open_input(const AudioDevice& device,
                                                                     const StreamRequest& request,
                                                                     InputCallback data,
                                                                     ErrorCallback error) {
  return open_stream(device, request, std::move(data), nullptr, std::move(error));
}

base::Result<std::unique_ptr<AudioStream>> JackAudioHost::open_output(const AudioDevice& device,
                                                                      const StreamRequest& request,
                                                                      OutputCallback data,
                                                                      ErrorCallback error) {
  return open_stream(device, request, nullptr, std::move(data), std::move(error));
}

}  // namespace vantrel::platform
