#pragma once
// The device choice of a start request.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::devices {

// An input named with this prefix is a pro driver: the rest is its name.
inline constexpr std::string_view pro_input_prefix = "ASIO: ";
// The output that means the pro driver's own outputs (so does an empty one).
inline constexpr std::string_view pro_own_outputs = "The ASIO device's own outputs";

struct Config {
  std::string input;          // a shared-mode input's name, or the prefix and a pro driver's name
  std::uint64_t channel = 0;  // the zero-based input channel recorded and monitored
  std::string output;         // a shared-mode output's name, or the pro driver's own outputs
  std::uint64_t buffer = 0;   // the wished frames per device period
};

}  // namespace vantrel::devices
