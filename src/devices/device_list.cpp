/*
 * Gathers the names a user can pick a device by. `list_devices` puts the pro drivers in first,
 * then asks the host for its inputs, outputs and defaults, and each helper drops the entries it
 * can't read.
 */
#include "devices/device_list.hpp"

#include "devices/config.hpp"
#include "devices/portable_route.hpp"

namespace vantrel::devices {

namespace {

// No default device and a default without a readable name both come out as none.
std::optional<std::string> default_name(platform::AudioHost& host,
                                        std::optional<platform::AudioDevice> device) {
  if (!device) return std::nullopt;
  return device_name(host, *device);
}

}  // namespace

// The channel count is a fixed 2, not one asked of the driver. The prefix is what
// `open_asio_panel` later strips to get the driver's name back.
void asio_device_entries(std::span<const std::string> pro_drivers, std::vector<DeviceEntry>& inputs) {
  for (const std::string& driver : pro_drivers) inputs.push_back({std::string(pro_input_prefix) + driver, 2});
}

// Needs both the configuration, for the channel count, and the name; without either there is no
// entry.
std::optional<DeviceEntry> device_entry(platform::AudioHost& host, const platform::AudioDevice& device) {
  auto config = host.default_config(device);
  if (!config) return std::nullopt;
  std::optional<std::string> name = device_name(host, device);
  if (!name) return std::nullopt;
  return DeviceEntry{std::move(*name), config->channels};
}

void collect_input_devices(platform::AudioHost& host, std::span<const platform::AudioDevice> devices,
                           std::vector<DeviceEntry>& inputs) {
  for (const platform::AudioDevice& device : devices) {
    if (device.direction != platform::Direction::input) continue;
    if (auto entry = device_entry(host, device)) inputs.push_back(std::move(*entry));
  }
}

// Outputs need only a name, so one whose configuration can't be read is still listed.
std::vector<std::string> collect_output_devices(platform::AudioHost& host,
                                                std::span<const platform::AudioDevice> devices) {
  std::vector<std::string> names;
  for (const platform::AudioDevice& device : devices) {
    if (device.direction != platform::Direction::output) continue;
    if (auto name = device_name(host, device)) names.push_back(std::move(*name));
  }
  return names;
}

DeviceList list_devices(platform::AudioHost& host, const platform::ProDriverRegistry& drivers) {
  DeviceList list;
  asio_device_entries(platform::pro_driver_names(drivers), list.inputs);
  if (auto devices = host.devices()) collect_input_devices(host, *devices, list.inputs);
  if (auto devices = host.devices()) list.outputs = collect_output_devices(host, *devices);
  // Defaults are named without reading a configuration, so the default input can be one that
  // `inputs` leaves out.
  list.default_input = default_name(host, host.default_input());
  list.default_output = default_name(host, host.default_output());
  return list;
}

}  // namespace vantrel::devices
