#pragma once
// A pro driver for tests: it answers every call as its script says, logs each
// call by name, runs one buffer switch when the test asks, and can feed its
// output 0 back into every input through a cable with a fixed delay.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/pro_driver.hpp"

namespace vantrel::platform {

struct ProDriverScript {
  bool init = true;
  std::string error_text;  // what get_error_message writes (cut to 128 bytes, no terminator then)
  ProError can_sample_rate = pro_ok;
  double sample_rate = 48000.0;
  ProError set_sample_rate = pro_ok;
  std::int32_t inputs = 2;
  std::int32_t outputs = 2;
  std::int32_t min_size = 32;
  std::int32_t max_size = 2048;
  std::int32_t preferred_size = 256;
  std::int32_t granularity = -1;
  std::optional<std::int32_t> input_type = pro_float32;  // nothing: the channel info is left untouched
  std::optional<std::int32_t> output_type = pro_float32;
  ProError create_buffers = pro_ok;
  ProError output_ready = pro_not_present;
  std::int32_t input_latency = 0;
  std::int32_t output_latency = 0;
  ProError start = pro_ok;
  std::optional<std::size_t> cable_delay;  // frames from output 0 to every input (at least one buffer)
};

class ScriptedProDriver;

// What a test keeps of the drivers it lets the host make: the log of every
// call (but the output-ready signal, which is only counted) and the driver
// that is alive now.
struct ProDriverRig {
  ProDriverScript script;
  std::vector<std::string> log;
  ScriptedProDriver* live = nullptr;
  int made = 0;
  int output_ready_calls = 0;

  // A registry whose one entry, named `name`, makes a scripted driver (or,
  // with `loadable` false, fails to make one).
  ProDriverRegistry registry(std::string name, bool loadable = true);
};

class ScriptedProDriver final : public ProDriver {
 public:
  explicit ScriptedProDriver(ProDriverRig& rig);
  ~ScriptedProDriver() override;

  bool init(void* window) override;
  void get_error_message(char* text) override;
  ProError start() override;
  ProError stop() override;
  ProError get_channels(std::int32_t* inputs, std::int32_t* outputs) override;
  ProError get_latencies(std::int32_t* input, std::int32_t* output) override;
  ProError get_buffer_size(std::int32_t* min_size, std::int32_t* max_size, std::int32_t* preferred,
                           std::int32_t* granularity) override;
  ProError can_sample_rate(double rate) override;
  ProError get_sample_rate(double* rate) override;
  ProError set_sample_rate(double rate) override;
  ProError get_channel_info(ProChannelInfo* info) override;
  ProError create_buffers(ProBufferInfo* infos, std::int32_t count, std::int32_t size,
                          const ProCallbacks* callbacks) override;
  ProError dispose_buffers() override;
  ProError control_panel() override;
  ProError output_ready() override;

  // The half that the next buffer switch hands over.
  std::int32_t next_half() const { return half_; }
  // One half buffer of a channel, as raw bytes (empty when it has none).
  std::span<std::byte> buffer(bool is_input, std::int32_t channel, std::int32_t half);
  std::int32_t size() const { return size_; }
  // Runs one buffer switch as the driver's thread would (through the time-info
  // callback when `time_info`), after the cable has filled the inputs.
  void buffer_switch(bool time_info = false);
  // Sends a message to the host and gives its answer.
  std::int32_t send_message(std::int32_t selector, std::int32_t value);
  void rate_changed(double rate);

 private:
  struct Channel {
    std::int32_t is_input;
    std::int32_t channel;
    std::vector<std::byte> halves[2];
  };
  ProDriverRig& rig_;
  const ProCallbacks* callbacks_ = nullptr;
  std::vector<Channel> channels_;
  std::vector<std::byte> cable_;  // a circular delay line of whole samples
  std::size_t cable_read_ = 0;    // samples read from it so far
  std::size_t cable_written_ = 0;
  std::int32_t size_ = 0;
  std::int32_t half_ = 0;
  ProTime time_{};
};

}  // namespace vantrel::platform
