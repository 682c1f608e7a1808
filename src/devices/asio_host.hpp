#pragma once
// The pro-driver host: it loads one driver from the built-in table, brings it
// to 48000 Hz, chooses its buffer size, creates its buffers and starts it.
// From then on the driver's thread calls the buffer switch once per half
// buffer: it converts and meters the inputs, feeds the latency probe, renders
// the engine and writes its stereo output to the driver's outputs, or into
// the exclusive ring when another device plays it.
//
// A driver gives its callbacks no user pointer, so they find the running
// context through one process-wide slot; the slot also refuses a second
// start while a driver runs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/realtime.hpp"
#include "base/result.hpp"
#include "base/spsc_ring.hpp"
#include "engine/audio_status.hpp"
#include "engine/engine.hpp"
#include "engine/latency_probe.hpp"
#include "platform/pro_driver.hpp"

namespace vantrel::devices {

inline constexpr std::size_t most_pro_inputs = 16;
inline constexpr std::size_t most_pro_outputs = 2;

// A running driver with everything its callback needs. Dropping it (which
// `stop_asio` does) stops the driver, empties the slot, disposes the buffers
// and releases the driver, in that order.
struct AsioContext {
  std::vector<platform::ProBufferInfo> infos;  // usable inputs first, then the used outputs
  std::unique_ptr<engine::Engine> engine;
  std::optional<std::chrono::steady_clock::time_point> last_switch;
  std::unique_ptr<engine::ProbeDetector> detector;
  std::shared_ptr<engine::AudioStatus> status;
  std::vector<float> input;  // the chosen channel of the current half buffer
  std::vector<float> left;
  std::vector<float> right;
  std::vector<float> staged;  // interleaved frames on their way into the ring
  std::size_t inputs = 0;
  std::size_t frames = 0;
  std::unique_ptr<platform::ProDriver> driver;
  std::optional<base::RingProducer<float>> ring;
  engine::ProbeBurst burst;
  std::int32_t input_type = platform::pro_float32;
  std::int32_t output_type = platform::pro_float32;
  bool output_ready = false;
  bool buffers_made = false;

  AsioContext() = default;
  AsioContext(const AsioContext&) = delete;
  AsioContext& operator=(const AsioContext&) = delete;
  ~AsioContext();
};

struct AsioStart {
  std::unique_ptr<AsioContext> context;
  std::uint32_t buffer = 0;  // frames per half buffer in use
  float input_ms = 0.0f;
  float output_ms = 0.0f;
};

// Starts the driver `name` (the input's name without "ASIO: "). The engine
// and the ring producer are consumed either way; a failure leaves no driver
// loaded and no slot set.
base::Result<AsioStart> start_asio(
    std::string_view name, std::uint64_t channel, std::uint64_t buffer,
    std::shared_ptr<engine::AudioStatus> status, std::unique_ptr<engine::Engine> engine,
    std::optional<base::RingProducer<float>> ring,
    const platform::ProDriverRegistry& registry = platform::builtin_pro_drivers());

// Makes the exclusive ring on the calling thread once the driver's buffer
// size is known: given the frames per half buffer, gives the ring's producer.
using ExclusiveRingMaker = std::function<base::RingProducer<float>(std::uint32_t frames)>;

// As above, with the exclusive ring made for the buffer size the driver runs.
base::Result<AsioStart> start_asio(
    std::string_view name, std::uint64_t channel, std::uint64_t buffer,
    std::shared_ptr<engine::AudioStatus> status, std::unique_ptr<engine::Engine> engine,
    const ExclusiveRingMaker& make_ring,
    const platform::ProDriverRegistry& registry = platform::builtin_pro_drivers());

// Stops and frees a running driver; the buffer switch no longer runs once it
// returns.
void stop_asio(std::unique_ptr<AsioContext> context);

// Opens the settings window of the driver named by an input name ("ASIO: "
// and the driver's name). Never touches a running driver.
base::Status open_asio_panel(std::string_view input,
                             const platform::ProDriverRegistry& registry = platform::builtin_pro_drivers());

// The table entry of the driver, or "no ASIO driver called {}".
base::Result<const platform::ProDriverEntry*> asio_driver_entry(const platform::ProDriverRegistry& registry,
                                                                std::string_view name);

// "{what}: {the driver's own text}"; releases the driver.
std::string asio_error(std::unique_ptr<platform::ProDriver> driver, std::string_view what);

bool asio_buffer_size_ok(std::int32_t min_size, std::int32_t max_size, std::int32_t preferred,
                         std::int32_t granularity, std::int32_t wished);

// The callbacks the driver is given.
void asio_buffer_switch(std::int32_t double_buffer_index,
                        std::int32_t direct_process) noexcept VANTREL_NONBLOCKING;
platform::ProTime* asio_buffer_switch_time_info(platform::ProTime* time, std::int32_t double_buffer_index,
                                                std::int32_t direct_process) noexcept VANTREL_NONBLOCKING;
std::int32_t asio_message(std::int32_t selector, std::int32_t value, void* message,
                          double* opt) noexcept VANTREL_NONBLOCKING;
void asio_sample_rate_did_change(double rate) noexcept VANTREL_NONBLOCKING;

}  // namespace vantrel::devices
