/*
 * Connects, listens, sends and receives over TCP, trying the system call first and polling only
 * when it would block. The waiting calls share wait_for, which works towards an absolute deadline,
 * so retries don't extend the total time. A passed deadline therefore matters only when the socket
 * isn't ready. Helpers pass errno values up, and the public functions turn them into text.
 */
#include "platform/tcp_socket.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "base/file_io.hpp"

namespace vantrel::platform {
namespace {

using base::fail;
using base::UniqueFd;

// The cast cuts to whole milliseconds, so one is added to avoid waking early: 2.4 ms left gives 3.
// With less than 1 ms left it gives 0, and wait_for polls without sleeping. 90 s left gives
// 60'000, and the rest comes in the next round.
int poll_timeout(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left + 1, 60'000));
}

// Waits for `events` on one socket: 0 when it came, else ETIMEDOUT or errno.
int wait_for(int socket, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{socket, events, 0};
    const int n = ::poll(&entry, 1, poll_timeout(deadline));
    // poll also answers for an error or a hang-up; the caller's next call on the socket brings
    // that out.
    if (n > 0) return 0;
    if (n < 0 && errno != EINTR) return errno;
    // Zero may only mean the end of a capped wait, so the clock decides.
    if (n == 0 && Clock::now() >= deadline) return ETIMEDOUT;
  }
}

int connect_one(const addrinfo& address, Clock::time_point deadline, UniqueFd& out) {
  UniqueFd socket(
      ::socket(address.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol));
  if (!socket) return errno;
  if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) != 0) {
    // EINPROGRESS is the usual answer of a non-blocking connect, and after EINTR the attempt goes
    // on in the background, so both wait instead of connecting again.
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    if (const int error = wait_for(socket.get(), POLLOUT, deadline)) return error;
    int error = 0;
    socklen_t length = sizeof error;
    // Writable means only that the attempt ended; SO_ERROR tells whether it connected (0) or why
    // not.
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    if (error != 0) return error;
  }
  out = std::move(socket);
  return 0;
}

}  // namespace

std::string socket_error_text(int error) {
  if (error == ETIMEDOUT) return "timed out";
  return base::system_error_text(error);
}

base::Result<UniqueFd> connect_tcp(const std::string& host, std::uint16_t port,
                                   std::chrono::milliseconds per_address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) {
    // For EAI_SYSTEM the reason is in errno; other codes are the resolver's own.
    return fail(resolved == EAI_SYSTEM ? socket_error_text(errno) : std::string(::gai_strerror(resolved)));
  }
  int last = ECONNREFUSED;
  UniqueFd socket;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // Each address gets a fresh deadline: three at 5 s can take 15 s, plus the name lookup, which
    // `per_address` doesn't cover.
    last = connect_one(*a, Clock::now() + per_address, socket);
    if (last == 0) break;
  }
  ::freeaddrinfo(found);
  if (last != 0) return fail(socket_error_text(last));
  return socket;
}

base::Status socket_write_all(int socket, std::string_view bytes, Clock::time_point deadline) {
  // Pieces stay below 2^31 bytes, which every send takes.
  constexpr std::size_t largest_piece = 0x7fff'ffff;
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket, bytes.data(), std::min(bytes.size(), largest_piece), MSG_NOSIGNAL);
    if (n > 0) {
      // A send may take only part: with 4 of 10 bytes taken, the last 6 go round again.
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return fail("failed to write whole buffer");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(socket_error_text(errno));
    if (const int error = wait_for(socket, POLLOUT, deadline)) return fail(socket_error_text(error));
  }
  return {};
}

// `out` must not be empty: a recv of zero bytes gives 0, which reads as a closed peer.
base::Result<std::size_t> socket_receive(int socket, std::span<char> out, Clock::time_point deadline) {
  for (;;) {
    const ssize_t n = ::recv(socket, out.data(), out.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(socket_error_text(errno));
    if (const int error = wait_for(socket, POLLIN, deadline)) return fail(socket_error_text(error));
  }
}

base::Result<std::optional<std::size_t>> socket_receive_ready(int socket, std::span<char> out) {
  for (;;) {
    const ssize_t n = ::recv(socket, out.data(), out.size(), 0);
    if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
    return fail(socket_error_text(errno));
  }
}

base::Result<Listener> listen_loopback() {
  Listener listener;
  listener.socket = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.socket) return fail(socket_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener.socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.socket.get(), 16) != 0) {
    return fail(socket_error_text(errno));
  }
  // Port 0 let the system choose, so the real port is read back, in network byte order.
  socklen_t length = sizeof address;
  if (::getsockname(listener.socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(socket_error_text(errno));
  }
  listener.port = ntohs(address.sin_port);
  return listener;
}

base::Result<std::optional<UniqueFd>> accept_connection(int listener) {
  for (;;) {
    // On Linux an accepted socket doesn't inherit the listener's non-blocking flag, so it is asked
    // for here.
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return std::optional<UniqueFd>(UniqueFd(fd));
    switch (errno) {
      case EINTR:
        continue;
      // Nothing waits, or a connection was lost before it was taken: the
      // listener itself is fine.
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
      case ECONNABORTED:
      case EPROTO:
      // Linux reports network errors already pending on the new connection through accept; they
      // don't concern the listener.
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case EOPNOTSUPP:
      case ENETUNREACH:
      case EPERM:
        return std::optional<UniqueFd>();
      default:
        return fail(socket_error_text(errno));
    }
  }
}

// A signal can end the wait early, and with no sockets this just sleeps for `timeout`.
void wait_readable(std::span<const int> sockets, std::chrono::milliseconds timeout) {
  std::vector<pollfd> entries;
  entries.reserve(sockets.size());
  for (const int s : sockets) entries.push_back({s, POLLIN, 0});
  (void)::poll(entries.data(), entries.size(), static_cast<int>(timeout.count()));
}

}  // namespace vantrel::platform
