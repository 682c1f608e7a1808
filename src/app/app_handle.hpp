#pragma once
// The running application as its commands and threads see it: its version,
// the desktop it runs on (folders, launches) and the way to send the page an
// event.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/desktop.hpp"

namespace vantrel::app {

inline constexpr std::string_view app_version = "0.1.0";

struct AppHandle {
  std::string version{app_version};
  std::shared_ptr<platform::Desktop> desktop;
  // Sends one event with a compact JSON payload to every page listening;
  // never blocks, and counts as sent when no page listens. Any thread.
  std::function<void(std::string_view event, std::string payload)> emit;

  void send_event(std::string_view event, std::string payload) const {
    if (emit) emit(event, std::move(payload));
  }
};

}  // namespace vantrel::app
