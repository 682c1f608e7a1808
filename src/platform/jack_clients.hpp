#pragma once
// The JACK clients of this process. libjack keeps one state for all clients
// of a process, and once the server has gone away the next client opened
// tears that state down, closing and freeing every client still open: their
// owners would then close freed clients. So the clients are opened and
// closed here, counted, and once a client has heard that its server went
// away no client opens until every client of that server is closed; until
// then the server counts as away. Clients that another library opens in
// this process (ALSA's `jack` plugin) are counted through their endpoint.
#include <jack/jack.h>

#include <string_view>

#include "base/realtime.hpp"
#include "platform/exclusive_endpoint.hpp"

namespace vantrel::platform {

inline constexpr std::string_view jack_server_away = "no JACK server is running";

// jack_client_open without starting a server. While clients of a lost
// server are open it asks libjack nothing and gives nullptr with the status
// JackFailure | JackServerFailed. A client opened here tells its loss by
// itself; one that sets a shutdown callback of its own calls
// `jack_server_lost` from it.
jack_client_t* open_jack_client(const char* name, jack_status_t* status);

// Closes a client of `open_jack_client`, also one whose server went away.
void close_jack_client(jack_client_t* client);

// The server of this process's clients went away (from a shutdown callback,
// which libjack may call on a client's process thread).
void jack_server_lost() noexcept VANTREL_NONBLOCKING;

// Opens endpoints through `open`; one that plays through ALSA's `jack`
// plugin counts as an open client for its life.
ExclusiveEndpointOpener counting_jack_endpoints(ExclusiveEndpointOpener open);

}  // namespace vantrel::platform
