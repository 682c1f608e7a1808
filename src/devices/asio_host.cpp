/*
 * Runs one ASIO driver at 48 kHz and feeds the engine from its buffer switches. `start_driver`
 * checks the driver, fills an AsioContext, publishes it in `running_context` and only then starts
 * streaming. On each switch the driver's callback loads that pointer, converts and meters the
 * inputs, renders, and writes the result to the outputs or into a ring. The control side and the
 * callbacks share the context pointer and the atomics of AudioStatus. Teardown has a fixed order:
 * stop, clear the pointer, dispose the buffers, release the driver.
 */
#include "devices/asio_host.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "base/text.hpp"
#include "devices/sample_conversion.hpp"

namespace vantrel::devices {
namespace {

using platform::ProError;

constexpr std::string_view asio_prefix = "ASIO: ";
constexpr std::size_t render_chunk = 1024;

// The running context; written only by the control thread (filled just
// before `start`, emptied after `stop`), read once by each callback.
std::atomic<AsioContext*> running_context{nullptr};

// Has static storage because `create_buffers` is handed its address, and the driver goes on
// calling through it after `start_driver` has returned.
const platform::ProCallbacks callbacks{
    .buffer_switch = &asio_buffer_switch,
    .sample_rate_did_change = &asio_sample_rate_did_change,
    .message = &asio_message,
    .buffer_switch_time_info = &asio_buffer_switch_time_info,
};

// Only the answer to `start` is judged this way, with either of two codes as success; the other
// calls that are checked must give `pro_ok`.
bool started(ProError answer) { return answer == platform::pro_ok || answer == platform::pro_success; }

bool accepted_type(std::int32_t type) { return type >= platform::pro_int16 && type <= platform::pro_float64; }

// A plain load, compare and store: the meters thread may reset the cell in
// between, and then one peak is missing from its next reading.
void raise_plain(std::atomic<float>& cell, float peak) noexcept VANTREL_NONBLOCKING {
  if (peak > cell.load(std::memory_order_relaxed)) cell.store(peak, std::memory_order_relaxed);
}

// Times that run backwards give 0, since a negative difference would turn into a huge unsigned gap
// and spoil the maximum. Switches of 256 frames at 48 kHz lie about 5333 µs apart.
std::uint32_t gap_us(std::chrono::steady_clock::time_point from,
                     std::chrono::steady_clock::time_point to) noexcept VANTREL_NONBLOCKING {
  if (to < from) return 0;
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

// The input buffers of one half: converts every usable input, meters it and
// keeps the chosen channel's floats. Gives the chosen channel's peak.
float read_inputs(AsioContext& c, std::int32_t half, std::size_t chosen) noexcept VANTREL_NONBLOCKING {
  const std::size_t bytes = platform::pro_sample_bytes(c.input_type);
  float chosen_peak = 0.0f;
  for (std::size_t i = 0; i < c.inputs; ++i) {
    // The first `inputs` entries of `infos` are the inputs, in channel order, so `i` is both the
    // position and the channel. The lowest bit of `half` picks one of the two buffers.
    const auto* in = static_cast<const std::byte*>(c.infos[i].buffers[static_cast<std::size_t>(half & 1)]);
    float peak = 0.0f;
    for (std::size_t f = 0; f < c.frames; ++f) {
      // An input without a buffer counts as silence. The zeros are still stored for the chosen
      // channel, or the engine would hear the previous switch's samples again.
      const float x = in ? load_pro_sample(c.input_type, in + f * bytes) : 0.0f;
      if (i == chosen) c.input[f] = x;
      const float a = std::fabs(x);
      if (a > peak) peak = a;
    }
    // Inputs beyond `metered_channels` have no cell to raise, but can still be the chosen one and
    // give its peak.
    if (i < engine::metered_channels) raise_plain(c.status->channel_peaks[i], peak);
    if (i == chosen) chosen_peak = peak;
  }
  return chosen_peak;
}

// The engine's output plus the latency burst, clamped, to the outputs or
// into the ring. Gives the output peak.
float write_outputs(AsioContext& c, std::int32_t half) noexcept VANTREL_NONBLOCKING {
  const std::size_t bytes = platform::pro_sample_bytes(c.output_type);
  const std::size_t outputs = c.infos.size() - c.inputs;
  float peak = 0.0f;
  for (std::size_t f = 0; f < c.frames; ++f) {
    // One burst sample is drawn per frame and added to both sides, so the burst advances at the
    // sample rate whatever the number of outputs.
    const float s = c.burst.next(c.status->probe);
    // `fmax` and `fmin` prefer a number to a NaN, so a NaN from the engine leaves as -1.0 and
    // can't reach the converters or the ring.
    const float l = std::fmin(std::fmax(c.left[f] + s, -1.0f), 1.0f);
    const float r = std::fmin(std::fmax(c.right[f] + s, -1.0f), 1.0f);
    c.staged[2 * f] = l;
    c.staged[2 * f + 1] = r;
    if (std::fabs(l) > peak) peak = std::fabs(l);
    if (std::fabs(r) > peak) peak = std::fabs(r);
  }
  // Outputs follow the inputs in `infos`. Even ones take the left sample and odd ones the right,
  // so four outputs carry left, right, left, right; one without a buffer is skipped.
  for (std::size_t o = 0; o < outputs; ++o) {
    auto* out = static_cast<std::byte*>(c.infos[c.inputs + o].buffers[static_cast<std::size_t>(half & 1)]);
    if (!out) continue;
    for (std::size_t f = 0; f < c.frames; ++f) {
      // With the ring the driver's outputs carry silence.
      store_pro_sample(c.output_type, out + f * bytes, c.ring ? 0.0f : c.staged[2 * f + (o & 1)]);
    }
  }
  if (c.ring) {
    // The producer writes a frame only while two places are free; what
    // doesn't fit is dropped.
    const std::size_t room = c.ring->free_space() / 2;
    // Counting in whole frames keeps left and right from swapping places in the ring: with 1001
    // places free, `room` is 500 and at most 1000 floats are pushed.
    c.ring->try_push(c.staged.data(), 2 * std::min(room, c.frames));
  }
  return peak;
}

}  // namespace

// Ends the sound in the order the callbacks depend on: the driver stops while the context is still
// whole, and the buffers go before the driver that made them. A context without a driver has
// nothing to undo; that is the case after a failed start, where `asio_error` has taken the driver.
AsioContext::~AsioContext() {
  if (!driver) return;
  // Our drivers guarantee that no buffer switch runs once `stop` returns.
  driver->stop();
  AsioContext* self = this;
  // Clears the pointer only if it names this context. The exchange overwrites its expected value
  // on a mismatch, hence the local copy of `this`.
  running_context.compare_exchange_strong(self, nullptr);
  if (buffers_made) driver->dispose_buffers();
  driver.reset();
}

base::Result<const platform::ProDriverEntry*> asio_driver_entry(const platform::ProDriverRegistry& registry,
                                                                std::string_view name) {
  if (const platform::ProDriverEntry* entry = platform::find_pro_driver(registry, name)) return entry;
  return base::fail(fmt::format("no ASIO driver called {}", name));
}

// Takes the driver over because its message must be read before it is released. A caller that has
// made buffers or tried to start must undo that first. The search for the end stays inside the
// array, so a text that fills it without a terminator is still bounded.
std::string asio_error(std::unique_ptr<platform::ProDriver> driver, std::string_view what) {
  std::array<char, platform::pro_error_text_size> text{};
  driver->get_error_message(text.data());
  const auto end = std::find(text.begin(), text.end(), '\0');
  const std::string own =
      base::lossy_utf8(std::string_view(text.data(), static_cast<std::size_t>(end - text.begin())));
  driver.reset();
  return fmt::format("{}: {}", what, own);
}

// Tells whether the driver can run at the wished size. Granularity -1 allows powers of two, 0 only
// the preferred size, and a positive one steps up from the minimum: with a minimum of 64 and steps
// of 32, 96 passes (offset 32) and 100 doesn't (36 leaves 4).
bool asio_buffer_size_ok(std::int32_t min_size, std::int32_t max_size, std::int32_t preferred,
                         std::int32_t granularity, std::int32_t wished) {
  if (wished < min_size || wished > max_size) return false;
  // A power of two shares no bit with the number below it: 256 & 255 is 0, while 384 & 383 is 256.
  if (granularity == -1) return wished > 0 && (wished & (wished - 1)) == 0;
  if (granularity == 0) return wished == preferred;
  // Widened first, since a driver's extreme minimum could overflow a 32-bit subtraction.
  const std::int64_t offset = static_cast<std::int64_t>(wished) - min_size;
  return offset % granularity == 0;
}

namespace {

// The common body of both `start_asio` forms. Until the context owns the driver, a failure only
// has to release it; after that, buffers and streaming must be undone too. The ring comes either
// ready in `ring` or from `make_ring`.
base::Result<AsioStart> start_driver(std::string_view name, std::uint64_t channel, std::uint64_t buffer,
                                     std::shared_ptr<engine::AudioStatus> status,
                                     std::unique_ptr<engine::Engine> engine,
                                     std::optional<base::RingProducer<float>> ring,
                                     const ExclusiveRingMaker* make_ring,
                                     const platform::ProDriverRegistry& registry) {
  // The callbacks get no pointer to their own state and find it through this one global, so a
  // second driver would feed the first one's context.
  if (running_context.load()) return base::fail("an ASIO driver is already running");
  const auto entry = asio_driver_entry(registry, name);
  if (!entry) return base::fail(entry.error());
  std::unique_ptr<platform::ProDriver> driver = (*entry)->make ? (*entry)->make() : nullptr;
  if (!driver) return base::fail(fmt::format("couldn't load the ASIO driver {}", name));

  if (!driver->init(nullptr))
    return base::fail(asio_error(std::move(driver), "the ASIO driver didn't start"));
  if (driver->can_sample_rate(48000.0) != platform::pro_ok) {
    return base::fail(asio_error(std::move(driver), "the ASIO driver can't run at 48 kHz"));
  }
  // Starts at 0 so that a driver which leaves the rate unset is told to switch to 48 kHz.
  double rate = 0.0;
  driver->get_sample_rate(&rate);
  if (rate != 48000.0 && driver->set_sample_rate(48000.0) != platform::pro_ok) {
    return base::fail(asio_error(std::move(driver), "the ASIO driver can't switch to 48 kHz"));
  }

  std::int32_t input_count = 0;
  std::int32_t output_count = 0;
  driver->get_channels(&input_count, &output_count);
  // A negative count becomes 0 before the cast could make it huge, and with 0 inputs every channel
  // is refused below. A running context therefore has at least one input, which
  // `asio_buffer_switch` needs when it computes `inputs - 1`.
  const auto usable = static_cast<std::size_t>(std::clamp<std::int32_t>(input_count, 0, most_pro_inputs));
  if (channel >= usable || output_count <= 0) {
    return base::fail(fmt::format("the driver has {} inputs and {} outputs (the first {} inputs can be used)",
                                  input_count, output_count, most_pro_inputs));
  }

  std::int32_t min_size = 0, max_size = 0, preferred = 0, granularity = 0;
  driver->get_buffer_size(&min_size, &max_size, &preferred, &granularity);
  const auto wished = static_cast<std::int32_t>(buffer);
  // A wish the driver can't meet falls back to its preferred size, so the caller must take the
  // real size from `AsioStart::buffer`.
  const std::int32_t size =
      asio_buffer_size_ok(min_size, max_size, preferred, granularity, wished) ? wished : preferred;
  if (size <= 0)
    return base::fail(fmt::format("the ASIO driver offers no buffer size (it prefers {})", preferred));

  std::vector<platform::ProBufferInfo> infos;
  // Every usable input is opened, not just `channel`: the callback reads the chosen channel anew
  // at each switch, so it can change without new buffers.
  for (std::size_t i = 0; i < usable; ++i)
    infos.push_back({.is_input = 1, .channel = static_cast<std::int32_t>(i)});
  const auto used_outputs = static_cast<std::size_t>(std::min<std::int32_t>(output_count, most_pro_outputs));
  for (std::size_t o = 0; o < used_outputs; ++o) {
    infos.push_back({.is_input = 0, .channel = static_cast<std::int32_t>(o)});
  }

  platform::ProChannelInfo input_info{.channel = static_cast<std::int32_t>(channel), .is_input = 1};
  platform::ProChannelInfo output_info{.channel = 0, .is_input = 0};
  driver->get_channel_info(&input_info);
  driver->get_channel_info(&output_info);
  if (!accepted_type(input_info.type) || !accepted_type(output_info.type)) {
    return base::fail(fmt::format("unsupported ASIO sample types {}/{}", input_info.type, output_info.type));
  }

  // The ring is made only here because its maker needs the final buffer size, which may differ
  // from the one asked for.
  if (make_ring && *make_ring) ring = (*make_ring)(static_cast<std::uint32_t>(size));
  auto context = std::make_unique<AsioContext>();
  const auto frames = static_cast<std::size_t>(size);
  context->infos = std::move(infos);
  context->detector = engine::new_probe_detector();
  // All working buffers get their full size now, so the callbacks don't have to allocate; `staged`
  // holds two floats a frame.
  context->input.assign(frames, 0.0f);
  context->left.assign(frames, 0.0f);
  context->right.assign(frames, 0.0f);
  context->staged.assign(2 * frames, 0.0f);
  context->inputs = usable;
  context->frames = frames;
  context->engine = std::move(engine);
  context->ring = std::move(ring);
  context->status = std::move(status);
  context->input_type = input_info.type;
  context->output_type = output_info.type;

  // From here on every failure goes through the context's ending, which
  // stops the driver and disposes its buffers before releasing it.
  context->driver = std::move(driver);
  platform::ProDriver& d = *context->driver;
  context->buffers_made = true;
  // The driver writes its buffer addresses into `infos`, where the callbacks read them, so the
  // vector must keep its entries from here on.
  if (d.create_buffers(context->infos.data(), static_cast<std::int32_t>(context->infos.size()), size,
                       &callbacks) != platform::pro_ok) {
    // Undone by hand because `asio_error` takes the driver away, and the context's destructor then
    // returns at once.
    d.dispose_buffers();
    context->buffers_made = false;
    return base::fail(asio_error(std::move(context->driver), "the ASIO driver didn't make its buffers"));
  }
  // Asked once before streaming; the callback signals finished outputs only to a driver that
  // answered `pro_ok` here.
  context->output_ready = d.output_ready() == platform::pro_ok;

  engine::AudioStatus& shared = *context->status;
  shared.in_period.store(frames);
  shared.channel_count.store(usable);
  // With a ring the driver's own outputs carry silence, so its period isn't that of the audible
  // output.
  if (!context->ring) shared.out_period.store(frames);

  std::int32_t input_latency = 0;
  std::int32_t output_latency = 0;
  d.get_latencies(&input_latency, &output_latency);

  // Published before `start`, since the first switch may come before that call returns; the
  // context must be complete by this line.
  running_context.store(context.get());
  if (!started(d.start())) {
    d.stop();
    running_context.store(nullptr);
    d.dispose_buffers();
    context->buffers_made = false;
    return base::fail(asio_error(std::move(context->driver), "the ASIO driver didn't start streaming"));
  }
  // Latencies come in frames, and 48 frames last a millisecond: 480 frames give 10 ms.
  return AsioStart{.context = std::move(context),
                   .buffer = static_cast<std::uint32_t>(size),
                   .input_ms = static_cast<float>(input_latency) / 48.0f,
                   .output_ms = static_cast<float>(output_latency) / 48.0f};
}

}  // namespace

base::Result<AsioStart> start_asio(std::string_view name, std::uint64_t channel, std::uint64_t buffer,
                                   std::shared_ptr<engine::AudioStatus> status,
                                   std::unique_ptr<engine::Engine> engine,
                                   std::optional<base::RingProducer<float>> ring,
                                   const platform::ProDriverRegistry& registry) {
  return start_driver(name, channel, buffer, std::move(status), std::move(engine), std::move(ring), nullptr,
                      registry);
}

// `make_ring` is called before this returns and isn't kept, so passing its address on is enough.
base::Result<AsioStart> start_asio(std::string_view name, std::uint64_t channel, std::uint64_t buffer,
                                   std::shared_ptr<engine::AudioStatus> status,
                                   std::unique_ptr<engine::Engine> engine,
                                   const ExclusiveRingMaker& make_ring,
                                   const platform::ProDriverRegistry& registry) {
  return start_driver(name, channel, buffer, std::move(status), std::move(engine), std::nullopt, &make_ring,
                      registry);
}

// The caller gives the context up, and its destructor does all the work.
void stop_asio(std::unique_ptr<AsioContext> context) { context.reset(); }

// Expects the name with its prefix, so "ASIO: Foo" looks up "Foo". The driver is made afresh for
// the panel, without regard to `running_context`, and is released on return.
base::Status open_asio_panel(std::string_view input, const platform::ProDriverRegistry& registry) {
  if (!input.starts_with(asio_prefix)) return base::fail("not an ASIO driver");
  const std::string_view name = input.substr(asio_prefix.size());
  const auto entry = asio_driver_entry(registry, name);
  if (!entry) return base::fail(entry.error());
  std::unique_ptr<platform::ProDriver> driver = (*entry)->make ? (*entry)->make() : nullptr;
  if (!driver) return base::fail(fmt::format("couldn't load the ASIO driver {}", name));
  if (driver->init(nullptr)) driver->control_panel();
  return {};
}

// One buffer's work, on the driver's thread: read, probe, render, write, in that order, as each
// step uses the samples the one before it left in the context. Without a context it returns before
// touching anything.
void asio_buffer_switch(std::int32_t double_buffer_index, std::int32_t) noexcept VANTREL_NONBLOCKING {
  AsioContext* context = running_context.load(std::memory_order_acquire);
  if (!context) return;
  AsioContext& c = *context;
  engine::AudioStatus& status = *c.status;

  const auto now = std::chrono::steady_clock::now();
  // The first switch has no predecessor, so it only sets the time and leaves the gap range alone.
  if (c.last_switch) {
    const std::uint32_t gap = gap_us(*c.last_switch, now);
    engine::store_max(status.max_gap_us, gap);
    engine::store_min(status.min_gap_us, gap);
  }
  c.last_switch = now;

  // The recorded channel is the one metered as the input.
  const std::size_t chosen = std::min<std::uint64_t>(status.input_channel.load(), c.inputs - 1);
  // `chosen` was limited to the last input, so a channel number of 7 with two inputs open reads
  // input 1 instead of running past `infos`.
  const float in_peak = read_inputs(c, double_buffer_index, chosen);

  for (const float x : c.input) engine::probe_sample(*c.detector, status.probe, x);

  const std::span<const float> input(c.input);
  const std::span<float> left(c.left);
  const std::span<float> right(c.right);
  // The engine gets at most `render_chunk` frames a call, whatever size the driver runs at: 2500
  // frames go as 1024, 1024 and 452.
  for (std::size_t at = 0; at < c.frames; at += render_chunk) {
    const std::size_t n = std::min(render_chunk, c.frames - at);
    engine::render(*c.engine, input.subspan(at, n), left.subspan(at, n), right.subspan(at, n));
  }

  const float out_peak = write_outputs(c, double_buffer_index);
  raise_plain(status.in_peak, in_peak);
  raise_plain(status.out_peak, out_peak);
  // Comes last because it tells the driver that this half's outputs are filled.
  if (c.output_ready) c.driver->output_ready();
}

platform::ProTime* asio_buffer_switch_time_info(platform::ProTime* time, std::int32_t double_buffer_index,
                                                std::int32_t direct_process) noexcept VANTREL_NONBLOCKING {
  asio_buffer_switch(double_buffer_index, direct_process);
  return time;
}

namespace {

// The driver wants to be opened again (a reset, or a rate that isn't ours any
// more): the audio control thread sees the flag and restarts the sound.
void request_restart() noexcept VANTREL_NONBLOCKING {
  if (AsioContext* context = running_context.load(std::memory_order_acquire)) {
    context->status->restart_requested.store(true);
  }
}

}  // namespace

// Answers the driver's questions; 1 means supported or handled, 0 not. For
// `pro_selector_supported`, `value` names the selector being asked about.
std::int32_t asio_message(std::int32_t selector, std::int32_t value, void*,
                          double*) noexcept VANTREL_NONBLOCKING {
  switch (selector) {
    case platform::pro_selector_supported:
      return value == platform::pro_engine_version || value == platform::pro_reset_request ||
                     value == platform::pro_latencies_changed || value == platform::pro_supports_time_info
                 ? 1
                 : 0;
    case platform::pro_engine_version:
      return 2;
    case platform::pro_reset_request:
      request_restart();
      return 1;
    case platform::pro_latencies_changed:
      return 1;
    default:
      return 0;
  }
}

// A change to 48 kHz itself needs nothing. Any other rate, say 44100, asks for a restart, and
// `start_driver` then requests 48 kHz again.
void asio_sample_rate_did_change(double rate) noexcept VANTREL_NONBLOCKING {
  if (rate != 48000.0) request_restart();
}

}  // namespace vantrel::devices
