/*
 * Serves plain or TLS connections on the loopback address, one at a time, from a thread the
 * constructor starts and the destructor joins. For each connection serve() does the handshake if
 * there is one, wraps the socket in a Stream and passes it to the handler, then closes it. A
 * handler may use the stream directly or come from http(), which chains read_request, the test's
 * answer function and write_reply. The stop flag is the signal between the owner's thread and the
 * serving one.
 */
#include "site/support/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace vantrel::testing {

// Gives 0 for a closed connection, a time-out and an error alike, so callers can only treat it as
// the end.
std::size_t Stream::read(char* out, std::size_t size) {
  if (tls_ != nullptr) {
    const int n = SSL_read(tls_, out, static_cast<int>(size));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  while (true) {
    const ssize_t n = ::recv(socket_, out, size, 0);
    // A signal may interrupt the wait without anything being wrong with the connection, so the
    // read is tried again.
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

// One send may take only part of the bytes: if 4 of 10 go out, the view shrinks to the other 6 and
// the loop continues. Empty input returns true without touching the socket, which a reply without
// a body relies on.
bool Stream::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = 0;
    if (tls_ != nullptr) {
      n = SSL_write(tls_, bytes.data(), static_cast<int>(bytes.size()));
    } else {
      n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The match is exact, so the name must be given in lower case, as read_request stores it. Of
// repeated headers the first one wins.
std::optional<std::string> SeenRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::optional<SeenRequest> read_request(Stream& stream) {
  std::string bytes;
  char buffer[16384];
  std::size_t head_end = std::string::npos;
  while ((head_end = bytes.find("\r\n\r\n")) == std::string::npos) {
    const std::size_t n = stream.read(buffer, sizeof buffer);
    // Gives up when the connection ends before the blank line, or when more than 1 MiB has come
    // without one.
    if (n == 0 || bytes.size() > 1 << 20) return std::nullopt;
    bytes.append(buffer, n);
  }
  SeenRequest request;
  // The 4 added bytes keep the blank line in the stored head; the view used for parsing leaves it
  // out.
  request.head = bytes.substr(0, head_end + 4);
  std::string_view head(bytes.data(), head_end);
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  const auto first = line.find(' ');
  // For "GET /x?y=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
  // position 4. It then splits into the path "/x" and the query "y=1".
  const auto second = line.find(' ', first + 1);
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, second - first - 1));
  const auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  std::size_t length = 0;
  // The last header has no line break after it, since the view ends before the blank line. The
  // search then finds nothing, and the loop ends once that header is stored.
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 2);
    line_end = head.find("\r\n");
    line = head.substr(0, line_end);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (name == "content-length") length = std::stoul(std::string(value));
    request.headers.emplace_back(std::move(name), std::string(value));
  }
  // Reads don't stop at the blank line, so the start of the body may already be here; only the
  // rest is still to be read.
  request.body = bytes.substr(head_end + 4);
  while (request.body.size() < length) {
    const std::size_t n = stream.read(buffer, sizeof buffer);
    // A body shorter than declared makes the whole request void, so handlers never see half of
    // one.
    if (n == 0) return std::nullopt;
    request.body.append(buffer, n);
  }
  return request;
}

void write_reply(Stream& stream, const Reply& reply) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Whatever\r\n";
  bool has_length = false;
  for (const auto& [name, value] : reply.headers) {
    head += name + ": " + value + "\r\n";
    // The names are compared as spelled here, so a reply that sets its own length or encoding must
    // use this spelling to keep the automatic length out.
    if (name == "Content-Length" || name == "Transfer-Encoding") has_length = true;
  }
  if (!has_length) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  (void)stream.write(head);
  (void)stream.write(reply.body);
}

LoopbackServer::Handler LoopbackServer::http(std::function<Reply(const SeenRequest&)> answer,
                                             std::vector<SeenRequest>* seen, std::mutex* seen_mutex) {
  return [answer = std::move(answer), seen, seen_mutex](Stream& stream) {
    auto request = read_request(stream);
    if (!request) return;
    if (seen != nullptr) {
      // If a list is passed, a mutex must be passed with it, as it's used without a check. Both
      // must outlive the server. The lock is released before the answer is worked out.
      std::lock_guard lock(*seen_mutex);
      seen->push_back(*request);
    }
    write_reply(stream, answer(*request));
  };
}

LoopbackServer::LoopbackServer(Handler handler, std::optional<TlsFiles> tls, std::chrono::seconds lifetime)
    : handler_(std::move(handler)), end_(std::chrono::steady_clock::now() + lifetime) {
  // OpenSSL writes with write(): a client that hangs up mid-handshake must
  // not end the test program with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  if (tls) {
    // Without TLS files this stays null, which is how serve() and the destructor know the server
    // is plain.
    tls_ = SSL_CTX_new(TLS_server_method());
    if (tls_ == nullptr || SSL_CTX_use_certificate_chain_file(tls_, tls->certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, tls->key.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("the test server's certificate didn't load");
    }
    // Runs after the certificate and key are loaded and before any connection, so the test has the
    // last word on the settings.
    if (tls->adjust) tls->adjust(tls_);
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // The port is left at 0, which lets the system choose a free one; getsockname then tells which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("the test server couldn't listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because serve() uses the listener and the TLS context right away.
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  // The thread must be joined before the listener and the context go, as it uses both. The join
  // also waits for a handler that is still running.
  stop_ = true;
  thread_.join();
  ::close(listener_);
  if (tls_ != nullptr) SSL_CTX_free(tls_);
}

void LoopbackServer::serve() {
  while (!stop_ && std::chrono::steady_clock::now() < end_) {
    pollfd entry{listener_, POLLIN, 0};
    // Waits at most 20 ms at a time, so a stop or the end of the lifetime is noticed soon even if
    // nobody connects.
    if (::poll(&entry, 1, 20) <= 0) continue;
    const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    ++connections_;
    // With 5 seconds at most for each read and write, a silent client can't hold up the only
    // thread for good.
    timeval limit{5, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL* tls = nullptr;
    bool ready = true;
    if (tls_ != nullptr) {
      tls = SSL_new(tls_);
      SSL_set_fd(tls, socket);
      ready = SSL_accept(tls) == 1;
    }
    // After a failed handshake the handler doesn't run, and the connection is just closed.
    if (ready) {
      Stream stream(socket, tls);
      handler_(stream);
    }
    if (tls != nullptr) {
      // The closing message may be sent only after a completed handshake. Freeing the TLS object
      // leaves the socket open, so that is closed separately.
      if (ready) SSL_shutdown(tls);
      SSL_free(tls);
    }
    ::close(socket);
  }
  stop_ = true;
}

}  // namespace vantrel::testing
