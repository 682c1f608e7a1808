#pragma once
// A professional audio driver: one device with many inputs and outputs, run
// at a fixed rate with double buffers that the driver's own thread hands to
// a buffer-switch callback. The shape follows the classic pro-driver
// interface that audio hosts are written against: out-parameters, 32-bit
// error codes, an error text of at most 128 bytes, plain function pointers
// as callbacks (the driver gives them no user pointer).
//
// A driver is chosen by name from a table built into the program; a name
// never loads code.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vantrel::platform {

using ProError = std::int32_t;
inline constexpr ProError pro_ok = 0;
inline constexpr ProError pro_success = 0x3F4847A0;  // an alternative "it worked" of some calls
inline constexpr ProError pro_not_present = -1000;
inline constexpr ProError pro_hardware_malfunction = -999;
inline constexpr ProError pro_invalid_parameter = -998;
inline constexpr ProError pro_invalid_mode = -997;
inline constexpr ProError pro_no_clock = -995;
inline constexpr ProError pro_no_memory = -994;

inline constexpr std::size_t pro_error_text_size = 128;

// Sample types of a channel's buffers, little-endian.
enum ProSampleType : std::int32_t {
  pro_int16 = 16,
  pro_int24 = 17,  // three bytes a sample
  pro_int32 = 18,
  pro_float32 = 19,
  pro_float64 = 20,
};

// Bytes one sample of the type takes (0 for a type outside the five above).
std::size_t pro_sample_bytes(std::int32_t type);

// One channel's pair of buffers: the host fills in the first two fields, the
// driver the two addresses.
struct ProBufferInfo {
  std::int32_t is_input = 0;
  std::int32_t channel = 0;
  std::array<void*, 2> buffers{};
};

struct ProChannelInfo {
  std::int32_t channel = 0;  // filled in by the host
  std::int32_t is_input = 0;
  std::int32_t is_active = 0;
  std::int32_t group = 0;
  std::int32_t type = -1;
  std::array<char, 32> name{};
};

// Timing of one buffer switch, as the driver knows it.
struct ProTime {
  double sample_position = 0.0;
  double system_time_ns = 0.0;
  double sample_rate = 0.0;
  std::uint32_t flags = 0;
};

// Messages a driver may send to its host (the selector of `message`).
inline constexpr std::int32_t pro_selector_supported = 1;
inline constexpr std::int32_t pro_engine_version = 2;
inline constexpr std::int32_t pro_reset_request = 3;
inline constexpr std::int32_t pro_buffer_size_change = 4;
inline constexpr std::int32_t pro_resync_request = 5;
inline constexpr std::int32_t pro_latencies_changed = 6;
inline constexpr std::int32_t pro_supports_time_info = 7;

struct ProCallbacks {
  void (*buffer_switch)(std::int32_t double_buffer_index, std::int32_t direct_process);
  void (*sample_rate_did_change)(double rate);
  std::int32_t (*message)(std::int32_t selector, std::int32_t value, void* message, double* opt);
  ProTime* (*buffer_switch_time_info)(ProTime* time, std::int32_t double_buffer_index,
                                      std::int32_t direct_process);
};

// Destroying a driver releases it.
class ProDriver {
 public:
  virtual ~ProDriver() = default;

  virtual bool init(void* window) = 0;
  // Writes the last error's text, at most `pro_error_text_size` bytes.
  virtual void get_error_message(char* text) = 0;
  virtual ProError start() = 0;
  // Once it returns, no buffer switch runs or will run.
  virtual ProError stop() = 0;
  virtual ProError get_channels(std::int32_t* inputs, std::int32_t* outputs) = 0;
  virtual ProError get_latencies(std::int32_t* input, std::int32_t* output) = 0;
  virtual ProError get_buffer_size(std::int32_t* min_size, std::int32_t* max_size, std::int32_t* preferred,
                                   std::int32_t* granularity) = 0;
  virtual ProError can_sample_rate(double rate) = 0;
  virtual ProError get_sample_rate(double* rate) = 0;
  virtual ProError set_sample_rate(double rate) = 0;
  virtual ProError get_channel_info(ProChannelInfo* info) = 0;
  virtual ProError create_buffers(ProBufferInfo* infos, std::int32_t count, std::int32_t size,
                                  const ProCallbacks* callbacks) = 0;
  virtual ProError dispose_buffers() = 0;
  virtual ProError control_panel() = 0;
  virtual ProError output_ready() = 0;
};

// The table of built-in drivers, in listing order.
struct ProDriverEntry {
  std::string name;
  std::function<std::unique_ptr<ProDriver>()> make;  // empty answer: the driver can't be loaded
};

using ProDriverRegistry = std::vector<ProDriverEntry>;

// The drivers this program carries.
const ProDriverRegistry& builtin_pro_drivers();

// The entry of that exact name, or nothing.
const ProDriverEntry* find_pro_driver(const ProDriverRegistry& registry, std::string_view name);

// The drivers' names, in listing order.
std::vector<std::string> pro_driver_names(const ProDriverRegistry& registry = builtin_pro_drivers());

}  // namespace vantrel::platform
