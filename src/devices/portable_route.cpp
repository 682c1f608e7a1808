/*
 * Connects an input and an output stream of the audio host through a ring of mono samples.
 * open_portable looks up both devices and tries start_portable_streams twice, first with the
 * configured period, then with none. Each stream's callback owns its state through a shared
 * pointer; the engine reaches the output callback through an EngineSlot. The input callback
 * publishes its period in AudioStatus, and the output callback derives from it how much to hold in
 * the ring. Everything the callbacks share while running goes through the ring, the slot or
 * atomics.
 */
#include "devices/portable_route.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/logging.hpp"

namespace vantrel::devices {

namespace {

// Serves both as the smallest period assumed for the input and as the margin on top of it, so
// playing starts with at least 128 samples in the ring.
constexpr std::uint64_t least_hold = 64;

float to_float(float v) noexcept { return v; }
// Scales the full integer range to -1..1: the lowest value gives exactly -1. The 16-bit version
// does the same, with 32767 giving just under 1.
float to_float(std::int32_t v) noexcept { return static_cast<float>(v) * 0x1p-31f; }
float to_float(std::int16_t v) noexcept { return static_cast<float>(v) * 0x1p-15f; }

// Gaps of zero or less give 0, and gaps too long for 32 bits, above about 71 minutes, stay at the
// maximum instead of wrapping to a small number.
std::uint32_t gap_us(std::chrono::steady_clock::duration gap) noexcept {
  if (gap.count() <= 0) return 0;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(gap).count();
  return static_cast<std::uint32_t>(std::min<std::int64_t>(us, std::numeric_limits<std::uint32_t>::max()));
}

// A NaN peak fails the comparison and leaves the cell as it was.
void raise_cell(std::atomic<float>& cell, float peak) noexcept VANTREL_NONBLOCKING {
  if (peak > cell.load(std::memory_order_relaxed)) cell.store(peak, std::memory_order_relaxed);
}

// The shared body of the three input callbacks; T only decides which to_float converts the
// interleaved samples. Each frame feeds the meters, and its selected channel also goes to the
// probe and the ring. Samples left over after the last whole frame are ignored.
template <typename T>
void portable_input(InputState& state, std::span<const T> samples) noexcept VANTREL_NONBLOCKING {
  engine::AudioStatus& status = *state.status;
  const auto now = std::chrono::steady_clock::now();
  // The first callback has no predecessor, so it only sets the time to measure from.
  if (state.last_callback) {
    const std::uint32_t gap = gap_us(now - *state.last_callback);
    engine::store_max(status.max_gap_us, gap);
    engine::store_min(status.min_gap_us, gap);
  }
  state.last_callback = now;

  const std::uint64_t channels = state.channels;
  // Zero channels would divide by zero below, and channels - 1 would wrap to a huge index.
  if (channels == 0) return;
  const std::size_t frames = samples.size() / channels;
  // Counted at the device's own rate, before resampling; the output callback converts it to 48000
  // Hz.
  status.in_period.store(frames, std::memory_order_relaxed);
  // Read once a callback, so a channel change takes effect at the next one. A number past the end
  // falls to the last channel: 5 on a two-channel device reads channel 1.
  const std::uint64_t selected = std::min(status.input_channel.load(std::memory_order_relaxed), channels - 1);
  const std::size_t metered =
      static_cast<std::size_t>(std::min<std::uint64_t>(channels, engine::metered_channels));

  // Peaks are gathered locally and published after the loop, which saves atomic traffic for every
  // sample.
  std::array<float, engine::metered_channels> peaks{};
  float selected_peak = 0.0f;
  for (std::size_t f = 0; f < frames; ++f) {
    const T* frame = samples.data() + f * channels;
    for (std::size_t c = 0; c < metered; ++c) {
      const float magnitude = std::fabs(to_float(frame[c]));
      if (magnitude > peaks[c]) peaks[c] = magnitude;
    }
    const float x = to_float(frame[selected]);
    if (std::fabs(x) > selected_peak) selected_peak = std::fabs(x);
    // The probe sees the sample as the device delivered it, ahead of any resampling.
    engine::probe_sample(*state.detector, status.probe, x);
    if (state.resampler) {
      dsp::resample_push(*state.resampler, x, state.ring);
    } else {
      state.ring.try_push(x);
    }
  }
  for (std::size_t c = 0; c < metered; ++c) raise_cell(status.channel_peaks[c], peaks[c]);
  // The meter shows the channel that is recorded, also past the 16 metered ones.
  raise_cell(status.in_peak, selected_peak);
}

float clamp_unit(float x) noexcept { return std::fmin(std::fmax(x, -1.0f), 1.0f); }

}  // namespace

// Deleting null does nothing, so a slot whose engine was taken needs no special case.
EngineSlot::~EngineSlot() { delete engine_.exchange(nullptr); }

void EngineSlot::put(std::unique_ptr<engine::Engine> engine) {
  // The exchange releases the finished engine to the thread that takes it, and hands back any
  // earlier one to be deleted here, on the application side.
  delete engine_.exchange(engine.release(), std::memory_order_acq_rel);
}

engine::Engine* EngineSlot::take() noexcept VANTREL_NONBLOCKING {
  // Leaves null behind, so an engine goes to one taker only, who then owns the raw pointer.
  return engine_.exchange(nullptr, std::memory_order_acq_rel);
}

PortableStreams& PortableStreams::operator=(PortableStreams&& other) noexcept {
  if (this != &other) {
    // Assigning the input first closes the stream held here before the old output, the same order
    // as in the destructor.
    input = std::move(other.input);
    output = std::move(other.output);
  }
  return *this;
}

PortableStreams::~PortableStreams() {
  // Reset by hand because members are destroyed in reverse order of declaration, which would close
  // the output first.
  input.reset();
  output.reset();
}

std::string_view device_kind_name(DeviceKind kind) noexcept {
  return kind == DeviceKind::input ? "input" : "output";
}

std::optional<std::string> device_name(platform::AudioHost& host, const platform::AudioDevice& device) {
  auto name = host.device_name(device);
  if (!name) return std::nullopt;
  return std::move(*name);
}

// A failed listing passes its own error on. A device whose name can't be read is skipped, and the
// direction check tells apart an input and an output that share a name.
base::Result<platform::AudioDevice> find_device(
    platform::AudioHost& host, const base::Result<std::vector<platform::AudioDevice>>& listed,
    std::string_view wanted, DeviceKind kind) {
  if (!listed) return base::fail(listed.error());
  const platform::Direction direction =
      kind == DeviceKind::input ? platform::Direction::input : platform::Direction::output;
  for (const platform::AudioDevice& device : *listed) {
    if (device.direction != direction) continue;
    const std::optional<std::string> name = device_name(host, device);
    if (name && *name == wanted) return device;
  }
  return base::fail(fmt::format("the {} device isn't connected", device_kind_name(kind)));
}

// Nothing runs until both streams are open. A failure before that leaves the engine with the
// caller for another attempt; after the engine is put into the slot, a failure frees it with the
// streams' state.
base::Result<std::unique_ptr<PortableStreams>> start_portable_streams(
    platform::AudioHost& host, const platform::AudioDevice& input, const platform::AudioDevice& output,
    const platform::StreamConfig& input_config, std::uint16_t output_channels,
    std::optional<std::uint32_t> period, std::shared_ptr<engine::AudioStatus> status,
    std::unique_ptr<engine::Engine>& engine) {
  auto [producer, consumer] = base::make_spsc_ring<float>(input_ring_samples);

  platform::InputCallback input_callback;
  auto input_state = std::make_shared<InputState>();
  // The callbacks capture the state before its fields are filled in below. That order works
  // because the stream that calls them is opened only afterwards.
  switch (input_config.format) {
    case platform::SampleFormat::f32:
      input_callback = [input_state](platform::InputData data) {
        portable_input_f32(*input_state, data.as<float>());
      };
      break;
    case platform::SampleFormat::i32:
      input_callback = [input_state](platform::InputData data) {
        portable_input_i32(*input_state, data.as<std::int32_t>());
      };
      break;
    case platform::SampleFormat::i16:
      input_callback = [input_state](platform::InputData data) {
        portable_input_i16(*input_state, data.as<std::int16_t>());
      };
      break;
    default:
      return base::fail(fmt::format("unsupported input sample format {}",
                                    platform::sample_format_name(input_config.format)));
  }
  if (input_config.rate != route_rate) input_state->resampler = dsp::new_resampler(input_config.rate);
  input_state->detector = engine::new_probe_detector();
  input_state->status = status;
  input_state->ring = std::move(producer);
  input_state->channels = input_config.channels;

  const platform::StreamRequest input_request{input_config.channels, input_config.rate, period,
                                              input_config.format};
  auto input_stream = host.open_input(input, input_request, std::move(input_callback), on_input_error);
  if (!input_stream) return base::fail(input_stream.error());
  // The engine is missing when an earlier attempt already moved it into its slot.
  if (!engine) return base::fail("the sound couldn't start");

  auto output_state = std::make_shared<OutputState>();
  auto slot = std::make_shared<EngineSlot>();
  output_state->status = status;
  output_state->slot = slot;
  output_state->ring = std::move(consumer);
  output_state->channels = output_channels;
  const platform::StreamRequest output_request{output_channels, route_rate, period,
                                               platform::SampleFormat::f32};
  auto output_stream = host.open_output(
      output, output_request,
      [output_state](std::span<float> samples) { portable_output_callback(*output_state, samples); },
      on_output_error);
  if (!output_stream) return base::fail(output_stream.error());
  // Drops the local share, so the state and the engine it takes live as long as the stream's
  // callback.
  output_state.reset();

  // Put in before either stream starts, so the first output callback already finds it.
  slot->put(std::move(engine));
  auto streams = std::make_unique<PortableStreams>();
  streams->input = std::move(*input_stream);
  streams->output = std::move(*output_stream);
  // The input starts first so that the ring begins to fill. If either start fails, returning
  // destroys both streams in their closing order.
  base::Status started = streams->input->start();
  if (started) started = streams->output->start();
  if (!started) {
    // The page sees the fixed text; the layer's own reason goes to the log.
    base::log(base::LogLevel::warn, portable_log_target, "the streams couldn't start: {}", started.error());
    return base::fail("Stream command channel closed");
  }
  return streams;
}

base::Result<PortableOpened> open_portable(const Config& config, std::shared_ptr<engine::AudioStatus> status,
                                           std::unique_ptr<engine::Engine> engine,
                                           platform::AudioHost& host) {
  auto input = find_device(host, host.devices(), config.input, DeviceKind::input);
  if (!input) return base::fail(input.error());
  auto output = find_device(host, host.devices(), config.output, DeviceKind::output);
  if (!output) return base::fail(output.error());

  auto input_config = host.default_config(*input);
  if (!input_config) return base::fail(input_config.error());
  // The channel counts from 0, so a two-channel input takes 0 and 1. An input with no channels is
  // refused here too, whatever the setting.
  if (config.channel >= input_config->channels) {
    return base::fail(fmt::format("the input has {} channels", input_config->channels));
  }
  // A rate of 0 would make the resampler stand still inside the callback.
  if (input_config->rate == 0) return base::fail("the input has a rate of 0 Hz");
  auto output_config = host.default_config(*output);
  if (!output_config) return base::fail(output_config.error());
  if (output_config->channels == 0) return base::fail("the output has 0 channels");

  // Stored before the streams start, because the output callback needs the rate to convert the
  // input period.
  status->input_rate.store(input_config->rate);
  status->channel_count.store(std::min<std::uint64_t>(input_config->channels, engine::metered_channels));

  // A larger buffer is held at the 32-bit maximum; a bare cast would wrap, turning 4294967297 into
  // 1.
  const auto fixed = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(config.buffer, std::numeric_limits<std::uint32_t>::max()));
  auto streams = start_portable_streams(host, *input, *output, *input_config, output_config->channels, fixed,
                                        status, engine);
  if (streams) return PortableOpened{std::move(*streams), config.buffer};
  // Any failure of the first attempt leads here. The empty buffer in the result tells the caller
  // that the configured period isn't the one in use.
  streams = start_portable_streams(host, *input, *output, *input_config, output_config->channels,
                                   std::nullopt, status, engine);
  if (streams) return PortableOpened{std::move(*streams), std::nullopt};
  status->input_rate.store(0);
  return base::fail(streams.error());
}

void portable_input_f32(InputState& state, std::span<const float> samples) noexcept VANTREL_NONBLOCKING {
  portable_input(state, samples);
}

void portable_input_i32(InputState& state,
                        std::span<const std::int32_t> samples) noexcept VANTREL_NONBLOCKING {
  portable_input(state, samples);
}

void portable_input_i16(InputState& state,
                        std::span<const std::int16_t> samples) noexcept VANTREL_NONBLOCKING {
  portable_input(state, samples);
}

// Brings the ring's fill into its band, then renders in blocks: pop mono input, run the engine,
// add the probe's burst and spread the result over the device's channels.
void portable_output_callback(OutputState& state, std::span<float> samples) noexcept VANTREL_NONBLOCKING {
  engine::AudioStatus& status = *state.status;
  const std::uint64_t channels = state.channels;
  // Silence goes in first, so each early return, and any samples beyond the last whole frame,
  // leave nothing undefined in the buffer.
  std::fill(samples.begin(), samples.end(), 0.0f);
  if (channels == 0) return;
  const std::size_t frames = samples.size() / channels;
  status.out_period.store(frames, std::memory_order_relaxed);
  if (!state.engine) {
    engine::Engine* handed = state.slot->take();
    if (handed == nullptr) return;
    state.engine.reset(handed);
  }

  // Hold about one input period (at 48000 Hz) plus 64 frames in the ring.
  const std::uint64_t rate = std::max<std::uint64_t>(status.input_rate.load(std::memory_order_relaxed), 1);
  // 441 frames at 44100 Hz become 480. Before the first input callback the period is 0 and
  // least_hold takes over.
  const std::uint64_t period = status.in_period.load(std::memory_order_relaxed) * route_rate / rate;
  const std::uint64_t m = std::max(period, least_hold);
  const std::size_t fill = state.ring.available();
  // With m = 480, playing starts at 544 samples.
  if (state.priming && fill >= m + least_hold) state.priming = false;
  // With m = 480 the ceiling is 1504: a fill of 1600 skips 1056 and leaves 544. The wide band
  // between the two marks lets the fill swing with the callbacks without a skip each time.
  if (!state.priming && fill > 3 * m + least_hold) state.ring.skip(fill - (m + least_hold));
  status.held_frames.store(state.ring.available(), std::memory_order_relaxed);

  float peak = 0.0f;
  for (std::size_t done = 0; done < frames;) {
    // The state's arrays hold 1024 samples, so 2500 frames are rendered as 1024, 1024 and 452.
    const std::size_t n = std::min(frames - done, render_block);
    std::size_t taken = 0;
    if (!state.priming) {
      taken = state.ring.pop(state.input.data(), n);
      if (taken < n) {
        // What was popped still plays. The later blocks of this callback don't read the ring, so
        // one run-out counts as one dropout.
        state.priming = true;
        status.dropouts.fetch_add(1, std::memory_order_relaxed);
      }
    }
    // Clears the part the ring didn't fill, or the engine would hear samples of an earlier block
    // again.
    std::fill(state.input.begin() + static_cast<std::ptrdiff_t>(taken),
              state.input.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
    engine::render(*state.engine, std::span<const float>(state.input.data(), n),
                   std::span<float>(state.left.data(), n), std::span<float>(state.right.data(), n));
    for (std::size_t i = 0; i < n; ++i) {
      const float s = state.burst.next(status.probe);
      // The burst is added after the engine, so no effect alters it, and the sum is clamped: 0.9 +
      // 0.3 plays as 1.
      const float left = clamp_unit(state.left[i] + s);
      const float right = clamp_unit(state.right[i] + s);
      float* frame = samples.data() + (done + i) * channels;
      if (channels == 1) {
        frame[0] = (left + right) * 0.5f;
      } else {
        // Even channels carry left and odd ones right; three channels get left, right, left.
        for (std::uint64_t k = 0; k < channels; ++k) frame[k] = k % 2 == 0 ? left : right;
      }
      // Taken from the clamped pair, also for mono: left 1 and right 0 play as 0.5 but meter as 1.
      peak = std::fmax(peak, std::fmax(std::fabs(left), std::fabs(right)));
    }
    done += n;
  }
  raise_cell(status.out_peak, peak);
}

void on_input_error(const std::string& error) {
  base::log(base::LogLevel::warn, portable_log_target, "input error: {}", error);
}

void on_output_error(const std::string& error) {
  base::log(base::LogLevel::warn, portable_log_target, "output error: {}", error);
}

}  // namespace vantrel::devices
