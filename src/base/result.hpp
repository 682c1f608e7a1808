#pragma once
// Every operation returns its value or one message: the exact text that the
// user or the page sees.
#include <expected>
#include <string>

namespace vantrel::base {

template <typename T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace vantrel::base
