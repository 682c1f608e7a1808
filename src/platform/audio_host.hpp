#pragma once
// The shared-mode audio device layer: the devices a sound server offers (each
// an input or an output with a name), the default input and output, a
// device's default configuration and its endpoint identifier, and input and
// output streams. A stream calls its data callback on a thread of its own
// once started, and its error callback off that real-time thread; destroying
// the stream stops it and waits for its thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vantrel::platform {

enum class Direction : std::uint8_t { input, output };

enum class SampleFormat : std::uint8_t {
  i8,
  i16,
  i24,
  i32,
  i64,
  u8,
  u16,
  u24,
  u32,
  u64,
  f32,
  f64,
  dsd_u8,
  dsd_u16,
  dsd_u32,
};

// The format's short name: "I8", "I16", ..., "F32", "F64", "DsdU8", ...
std::string_view sample_format_name(SampleFormat format) noexcept;

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  SampleFormat format = SampleFormat::f32;
};

// One device as the layer lists it; `key` is the layer's own handle.
struct AudioDevice {
  std::string key;
  Direction direction = Direction::input;
};

struct StreamRequest {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::optional<std::uint32_t> period;  // fixed frames per callback; absent: the system's own
  SampleFormat format = SampleFormat::f32;
};

// Interleaved samples of one period, in the format the stream was built with.
struct InputData {
  const void* samples = nullptr;
  std::size_t count = 0;  // samples, not frames

  template <typename T>
  std::span<const T> as() const noexcept {
    return {static_cast<const T*>(samples), count};
  }
};

// Data callbacks run on the stream's real-time thread: they must not
// allocate, free, lock or wait. Error callbacks run on another thread.
using InputCallback = std::function<void(InputData)>;
using OutputCallback = std::function<void(std::span<float> interleaved)>;
using ErrorCallback = std::function<void(const std::string& error)>;

class AudioStream {
 public:
  virtual ~AudioStream() = default;
  // Starts calling the data callback.
  virtual base::Status start() = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;

  // Every device, inputs and outputs, in the layer's order.
  virtual base::Result<std::vector<AudioDevice>> devices() = 0;
  virtual std::optional<AudioDevice> default_input() = 0;
  virtual std::optional<AudioDevice> default_output() = 0;

  virtual base::Result<std::string> device_name(const AudioDevice& device) = 0;
  virtual base::Result<StreamConfig> default_config(const AudioDevice& device) = 0;
  virtual base::Result<std::string> endpoint_id(const AudioDevice& device) = 0;

  // Output streams carry 32-bit float samples.
  virtual base::Result<std::unique_ptr<AudioStream>> open_input(const AudioDevice& device,
                                                                const StreamRequest& request,
                                                                InputCallback data, ErrorCallback error) = 0;
  virtual base::Result<std::unique_ptr<AudioStream>> open_output(const AudioDevice& device,
                                                                 const StreamRequest& request,
                                                                 OutputCallback data,
                                                                 ErrorCallback error) = 0;
};

}  // namespace vantrel::platform
