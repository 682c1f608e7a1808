#include "devices/sound.hpp"

#include <fmt/format.h>

#include <system_error>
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

// Waits for the exclusive output thread's one report, at most `wait`.
base::Result<float> wait_for_report(std::future<base::Result<float>>& report,
                                    std::chrono::milliseconds wait) {
  if (report.wait_for(wait) != std::future_status::ready) {
    return base::fail(fmt::format("the output thread didn't report within {} s",
                                  std::chrono::duration<double>(wait).count()));
  }
  try {
    return report.get();
  } catch (const std::future_error&) {
    return base::fail("the output thread stopped");
  }
}

}  // namespace

void ExclusiveOutput::end() {
  if (stop) stop->store(true);
  if (thread.joinable()) thread.join();
}

Sound& Sound::operator=(Sound&& other) noexcept {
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
  SoundRoute taken = std::exchange(route, std::monostate{});
  if (auto* streams = std::get_if<std::unique_ptr<PortableStreams>>(&taken)) {
    streams->reset();
  } else if (auto* pro = std::get_if<ProRoute>(&taken)) {
    pro->driver.context.reset();
  } else if (auto* exclusive = std::get_if<ProExclusiveRoute>(&taken)) {
    // The driver fills the ring; it stops before the thread that empties it.
    exclusive->driver.context.reset();
    exclusive->output.end();
  }
  if (status) {
    status->input_rate.store(0);
    status->channel_count.store(0);
  }
  status.reset();
  handle = engine::EngineHandle{};
}

base::Result<Sound> open_sound(const Config& config, std::shared_ptr<engine::AudioStatus> status,
                               const SoundLayers& layers) {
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
  if (!layers.start_pro) return base::fail(fmt::format("couldn't load the ASIO driver {}", driver));

  if (config.output.empty() || config.output == pro_own_outputs) {
    auto started = layers.start_pro(driver, config.channel, config.buffer, status, std::move(built.engine),
                                    std::nullopt);
    if (!started) return base::fail(started.error());
    status->input_rate.store(route_rate);
    const std::uint32_t frames = started->buffer;
    const float reported = started->input_ms + started->output_ms;
    return make_sound(ProRoute{std::move(*started)}, std::move(status), std::move(built.handle), frames,
                      pro_path, reported);
  }

  auto device = find_device(*layers.host, layers.host->devices(), config.output, DeviceKind::output);
  if (!device) return base::fail(device.error());
  auto endpoint = layers.host->endpoint_id(*device);
  if (!endpoint) return base::fail(endpoint.error());

  auto [ring_producer, ring_consumer] = base::make_spsc_ring<float>(exclusive_ring_samples);
  ExclusiveOutput output;
  output.stop = std::make_shared<std::atomic<bool>>(false);
  OutputReport report;
  std::future<base::Result<float>> reported = report.get_future();
  if (!layers.exclusive_thread)
    return base::fail(fmt::format("{}: the output thread stopped", config.output));
  try {
    output.thread =
        std::thread([body = layers.exclusive_thread](ExclusiveThreadArgs args) { body(std::move(args)); },
                    ExclusiveThreadArgs{std::move(report), std::move(*endpoint), std::move(ring_consumer),
                                        output.stop, status, config.buffer});
  } catch (const std::system_error& error) {
    return base::fail(fmt::format("{}: the output thread couldn't start: {}", config.output, error.what()));
  }
  const base::Result<float> latency = wait_for_report(reported, layers.report_wait);
  if (!latency) {
    output.end();
    return base::fail(fmt::format("{}: {}", config.output, latency.error()));
  }

  auto started = layers.start_pro(driver, config.channel, config.buffer, status, std::move(built.engine),
                                  std::move(ring_producer));
  if (!started) {
    output.end();
    return base::fail(started.error());
  }
  status->input_rate.store(route_rate);
  const std::uint32_t frames = started->buffer;
  const float total = *latency + started->input_ms;
  return make_sound(ProExclusiveRoute{std::move(*started), std::move(output)}, std::move(status),
                    std::move(built.handle), frames, pro_exclusive_path, total);
}

}  // namespace vantrel::devices
