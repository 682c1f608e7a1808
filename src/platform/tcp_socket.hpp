#pragma once
// TCP over POSIX sockets, for the site's plain-http client and the browser
// sign-in's loopback listener. Every socket is close-on-exec (a browser that
// the studio starts must not inherit a listener) and non-blocking; the calls
// that wait take a deadline and wait with poll, so no call blocks past it.
// Sends never raise SIGPIPE, and interrupted calls are retried.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/posix_file.hpp"
#include "base/result.hpp"

namespace vantrel::platform {

using Clock = std::chrono::steady_clock;

// Connects to the first address of `host` and `port` that answers, each
// address given `per_address` to connect; the message is the resolver's or
// the last attempt's error text.
base::Result<base::UniqueFd> connect_tcp(const std::string& host, std::uint16_t port,
                                         std::chrono::milliseconds per_address);

// Sends every byte before the deadline; "failed to write whole buffer" when
// the peer takes none, else the system's error text ("timed out" past it).
base::Status socket_write_all(int socket, std::string_view bytes, Clock::time_point deadline);

// Receives what is there once the socket is readable, at most `out.size()`
// bytes: the count (0 when the peer closed), or the error text.
base::Result<std::size_t> socket_receive(int socket, std::span<char> out, Clock::time_point deadline);

// Receives what is there now without waiting: the count (0 when the peer
// closed), none when nothing has come yet, or the error text.
base::Result<std::optional<std::size_t>> socket_receive_ready(int socket, std::span<char> out);

struct Listener {
  base::UniqueFd socket;
  std::uint16_t port = 0;
};

// A listening socket on 127.0.0.1 with a port the system picks.
base::Result<Listener> listen_loopback();

// One waiting connection, or none when nothing waits (or the one that did
// went away before it was taken); a message for a failure of the listener.
base::Result<std::optional<base::UniqueFd>> accept_connection(int listener);

// Waits until one of `sockets` is readable or `timeout` passes; answers
// nothing, the descriptors' states are for the caller to try.
void wait_readable(std::span<const int> sockets, std::chrono::milliseconds timeout);

// The text the system gives for an error number, "timed out" for ETIMEDOUT.
std::string socket_error_text(int error);

}  // namespace vantrel::platform
