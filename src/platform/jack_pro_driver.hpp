#pragma once
// The pro driver over a JACK server (also PipeWire's): one client named
// "Vantrel" with an input port for every physical capture port and an output
// port for every physical playback port, connected to them when it starts.
// The server's rate and period are the driver's only ones, its latencies are
// the server's latencies of those physical ports. Each cycle copies every
// input into the half buffer before the host's callback runs and copies the
// outputs after it: on a port-to-port connection JACK may hand the input the
// output's own memory, so the order matters.
#include <memory>
#include <string_view>

#include "platform/pro_driver.hpp"

namespace vantrel::platform {

inline constexpr std::string_view jack_pro_driver_name = "JACK";
inline constexpr std::string_view jack_pro_client_name = "Vantrel";

std::unique_ptr<ProDriver> make_jack_pro_driver();

}  // namespace vantrel::platform
