/*
 * Opens one of three audio routes from a device choice and wraps what keeps it running in a
 * movable owner that stops it when dropped. The input's name picks between the portable route and
 * a pro driver, and for a pro driver the output's name picks between its own outputs and an
 * exclusive endpoint. Each path moves the fresh engine into the route and keeps its handle beside
 * the status shared with the caller. Teardown goes through one function, used by both the
 * destructor and move assignment.
 */
#include "devices/sound.hpp"

#include "platform/alsa_exclusive_endpoint.hpp"
#include "platform/jack_audio_host.hpp"
#include "platform/jack_clients.hpp"

#include <utility>

namespace vantrel::devices {

namespace {

Sound make_sound(SoundRoute route, std::shared_ptr<engine::AudioStatus> status, engine::EngineHandle handle,
                 std::optional<std::uint64_t> buffer, std::string_view path,
                 std::optional<float> reported_ms) {
  Sound sound;
  sound.route = std::move(route);
  sound.status = std::move(status);
  sound.handle = std::move(handle);
  sound.buffer = buffer;
  sound.path = path;
  sound.reported_ms = reported_ms;
  return sound;
}

}  // namespace

SoundLayers system_sound_layers() {
  // The layers hold only a raw pointer to the host, so it is static: built on the first call,
  // shared by later ones and alive after they return.
  static platform::JackAudioHost host;
  SoundLayers layers;
  layers.host = &host;
  layers.open_exclusive = platform::counting_jack_endpoints(platform::alsa_exclusive_endpoint_opener());
  return layers;
}

Sound& Sound::operator=(Sound&& other) noexcept {
  // Without this check, assigning a sound to itself would stop its own route.
  if (this != &other) {
    end();
    route = std::move(other.route);
    status = std::move(other.status);
    handle = std::move(other.handle);
    buffer = other.buffer;
    path = std::move(other.path);
    reported_ms = other.reported_ms;
  }
  return *this;
}

Sound::~Sound() { end(); }

void Sound::end() noexcept {
  // Leaving the empty alternative behind means a second call finds no route to stop.
  SoundRoute taken = std::exchange(route, std::monostate{});
  if (auto* streams = std::get_if<std::unique_ptr<PortableStreams>>(&taken)) {
    streams->reset();
  } else if (auto* pro = std::get_if<ProRoute>(&taken)) {
    stop_asio(std::move(pro->context));
  } else if (auto* exclusive = std::get_if<ProExclusiveRoute>(&taken)) {
    // The driver fills the ring; it stops before the thread that empties it.
    stop_asio(std::move(exclusive->context));
    exclusive->output = ExclusiveOutputThread();
  }
  // A default-constructed or moved-from sound has no status, so dropping it leaves the live values
  // alone. The zeros are written after the route has been stopped.
  if (status) {
    status->input_rate.store(0);
    status->channel_count.store(0);
  }
  status.reset();
  handle = engine::EngineHandle{};
}

base::Result<Sound> open_sound(const Config& config, std::shared_ptr<engine::AudioStatus> status,
                               const SoundLayers& layers) {
  // The reset comes before any route starts, so it can't wipe values that a running route has
  // written.
  engine::reset_for_sound_start(*status, config.channel);
  engine::NewEngine built = engine::new_engine(status);

  const std::string_view input = config.input;
  if (!input.starts_with(pro_input_prefix)) {
    auto opened = open_portable(config, status, std::move(built.engine), *layers.host);
    if (!opened) return base::fail(opened.error());
    return make_sound(std::move(opened->streams), std::move(status), std::move(built.handle), opened->buffer,
                      portable_path, std::nullopt);
  }

  const std::string_view driver = input.substr(pro_input_prefix.size());
  if (config.output.empty() || config.output == pro_own_outputs) {
    auto started = start_asio(driver, config.channel, config.buffer, status, std::move(built.engine),
                              std::nullopt, *layers.drivers);
    if (!started) return base::fail(started.error());
    // Set only once the driver has started; a failed start returns before this.
    status->input_rate.store(route_rate);
    const float reported = started->input_ms + started->output_ms;
    return make_sound(ProRoute{std::move(started->context)}, std::move(status), std::move(built.handle),
                      started->buffer, pro_path, reported);
  }

  // The output is looked up and its endpoint resolved before the driver starts, so a failure in
  // either returns with no driver to stop, and the unused engine is freed with the local that
  // holds it.
  auto device = find_device(*layers.host, layers.host->devices(), config.output, DeviceKind::output);
  if (!device) return base::fail(device.error());
  auto endpoint = layers.host->endpoint_id(*device);
  if (!endpoint) return base::fail(endpoint.error());
  auto started = start_asio_exclusive(driver, config.channel, config.buffer, status, std::move(built.engine),
                                      config.output, std::move(*endpoint), layers.open_exclusive,
                                      *layers.drivers, layers.report_wait);
  if (!started) return base::fail(started.error());
  status->input_rate.store(route_rate);
  return make_sound(ProExclusiveRoute{std::move(started->asio.context), std::move(started->output)},
                    std::move(status), std::move(built.handle), started->asio.buffer, pro_exclusive_path,
                    started->reported_ms);
}

}  // namespace vantrel::devices
