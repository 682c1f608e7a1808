#pragma once
// What the device choice can offer: the pro drivers (as inputs named with
// the pro prefix, two channels each, not loaded for the listing), the audio
// host's inputs and outputs under the names `open_sound` matches, and the
// host's default input and output. Nothing here fails as a whole: what
// can't be read is left out.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_host.hpp"
#include "platform/pro_driver.hpp"

namespace vantrel::devices {

inline constexpr std::string_view listed_host = "WASAPI";

struct DeviceEntry {
  std::string name;
  std::uint16_t channels = 0;

  bool operator==(const DeviceEntry&) const = default;
};

struct DeviceList {
  std::vector<DeviceEntry> inputs;  // pro drivers first, then the host's inputs
  std::vector<std::string> outputs;
  std::optional<std::string> default_input;
  std::optional<std::string> default_output;
  std::string host = std::string(listed_host);
};

DeviceList list_devices(platform::AudioHost& host,
                        const platform::ProDriverRegistry& drivers = platform::builtin_pro_drivers());

// One input entry per driver name, "ASIO: {name}" with 2 channels.
void asio_device_entries(std::span<const std::string> pro_drivers, std::vector<DeviceEntry>& inputs);
// One entry per input device whose configuration and name can be read.
void collect_input_devices(platform::AudioHost& host, std::span<const platform::AudioDevice> devices,
                           std::vector<DeviceEntry>& inputs);
std::optional<DeviceEntry> device_entry(platform::AudioHost& host, const platform::AudioDevice& device);
// The names of the output devices that have one.
std::vector<std::string> collect_output_devices(platform::AudioHost& host,
                                                std::span<const platform::AudioDevice> devices);

}  // namespace vantrel::devices
