/*
 * Sizes a driver's samples and looks drivers up by name in a table fixed at build time, whose one
 * entry makes the JACK driver.
 */
#include "platform/pro_driver.hpp"

#include "platform/jack_pro_driver.hpp"

namespace vantrel::platform {

std::size_t pro_sample_bytes(std::int32_t type) {
  switch (type) {
    case pro_int16:
      return 2;
    case pro_int24:
      return 3;
    case pro_int32:
    case pro_float32:
      return 4;
    case pro_float64:
      return 8;
    default:
      return 0;
  }
}

const ProDriverRegistry& builtin_pro_drivers() {
  // Built on the first call and kept until the process exits, so entry pointers found in it stay
  // valid that long.
  static const ProDriverRegistry table{
      {std::string(jack_pro_driver_name), [] { return make_jack_pro_driver(); }},
  };
  return table;
}

const ProDriverEntry* find_pro_driver(const ProDriverRegistry& registry, std::string_view name) {
  for (const ProDriverEntry& entry : registry) {
    // Points into the caller's registry, so changing or destroying that registry can invalidate
    // it.
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::vector<std::string> pro_driver_names(const ProDriverRegistry& registry) {
  std::vector<std::string> names;
  for (const ProDriverEntry& entry : registry) names.push_back(entry.name);
  return names;
}

}  // namespace vantrel::platform
