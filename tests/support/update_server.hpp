/*
 * Answers HTTPS requests from a table of routes on a thread of its own. The constructor makes the
 * certificates with the openssl tool, loads them, opens the listener and only then starts the
 * thread, which accepts a client, answers one request and closes. The test's thread fills the
 * table through route() while the server runs, so a mutex guards it. The destructor raises the
 * stop flag and joins the thread before it frees the listener and the context that the thread
 * uses.
 */
#pragma once
// A small HTTPS server on 127.0.0.1 for the update tests, with a test
// authority made when it starts: each path answers from a table, with or
// without a length, stalls after a part of its body, or sends it a byte at a
// time. It serves one connection at a time and stops when it goes, or after
// a minute.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "support/file_bytes.hpp"

namespace vantrel::testing {

// The announced length is that of the whole body, even when only a part is sent: 100 bytes with
// stall_after 40 announce 100, send 40 and leave the client waiting. With trickle as well, the 40
// bytes go out one by one and the connection then closes without the stall.
struct Route {
  std::uint16_t status = 200;
  std::string body;
  bool announce_length = true;
  std::size_t stall_after = std::string::npos;  // bytes of the body sent before it stalls
  std::chrono::milliseconds trickle{0};         // when given, the gap before each byte of the body
};

class UpdateServer {
 public:
  explicit UpdateServer(const std::filesystem::path& folder) : folder_(folder) {
    make_authority();
    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr ||
        SSL_CTX_use_certificate_chain_file(context_, (folder_ / "server.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, (folder_ / "server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("couldn't load the test server's certificate");
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Port 0 lets the system pick a free port, so test programs can run side by side; getsockname
    // reads back which.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("couldn't listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Starts last, since serve uses the context and the listener at once.
    thread_ = std::thread([this] { serve(); });
  }

  ~UpdateServer() {
    // An idle serve loop sees the flag within about 50 ms; a blocked read or write can hold up the
    // join until its 5 s limit.
    stop_ = true;
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(context_);
  }

  void route(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
  }

  std::string url(std::string_view path) const { return fmt::format("https://127.0.0.1:{}{}", port_, path); }
  std::filesystem::path authority() const { return folder_ / "authority.pem"; }

 private:
  void make_authority() {
    write_file(folder_ / "server.ext",
               "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    const std::string f = folder_.string();
    const std::string commands = fmt::format(
        "cd '{0}' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
        " -subj '/CN=Vantrel Test Authority' -keyout authority.key -out authority.pem"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1'"
        " -keyout server.key -out server.csr"
        " && openssl x509 -req -in server.csr -CA authority.pem -CAkey authority.key -CAcreateserial -days 1"
        " -extfile server.ext -out server.pem",
        f);
    if (std::system(("(" + commands + ") >/dev/null 2>&1").c_str()) != 0) {
      throw std::runtime_error("couldn't make the test authority");
    }
  }

  void serve() {
    // A client that hangs up mid-answer makes a write fail, not end the test.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) != 1) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // With one thread for all connections, a client that connects and stays silent would
      // otherwise block the next ones and the destructor.
      timeval limit{5, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      SSL* ssl = SSL_new(context_);
      SSL_set_fd(ssl, client);
      if (SSL_accept(ssl) == 1) answer(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ::close(client);
    }
  }

  void answer(SSL* ssl) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // In "GET /a HTTP/1.1" start is 4 and the path is "/a", the text up to the next space; the
    // method isn't looked at.
    const std::size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    Route route{404, "no such file", true};
    {
      std::lock_guard lock(mutex_);
      // Copied out, so the lock isn't held while sending and a later route() doesn't change an
      // answer under way.
      if (auto found = routes_.find(path); found != routes_.end()) route = found->second;
    }
    std::string head = fmt::format("HTTP/1.1 {} Answer\r\nConnection: close\r\n", route.status);
    if (route.announce_length) head += fmt::format("Content-Length: {}\r\n", route.body.size());
    head += "\r\n";
    const std::string_view body = std::string_view(route.body).substr(0, route.stall_after);
    if (!write(ssl, head)) return;
    if (route.trickle.count() > 0) {
      for (std::size_t at = 0; at < body.size() && !stop_; ++at) {
        // The poll is both the gap and the watch: no further input is expected after the request,
        // so any counts as the client closing.
        pollfd peer{SSL_get_fd(ssl), POLLIN, 0};
        if (::poll(&peer, 1, static_cast<int>(route.trickle.count())) != 0) return;  // the client closed
        if (!write(ssl, body.substr(at, 1))) return;
      }
      return;
    }
    if (!write(ssl, body)) return;
    // At most 200 waits of 50 ms, about 10 s, and then the connection is closed anyway.
    if (route.stall_after != std::string::npos) {
      // Silent until the client gives up or the test ends.
      for (int i = 0; i < 200 && !stop_; ++i) {
        pollfd peer{SSL_get_fd(ssl), POLLIN, 0};
        if (::poll(&peer, 1, 50) == 1) return;  // the client closed
      }
    }
  }

  static bool write(SSL* ssl, std::string_view bytes) {
    // Pieces of at most 16384 bytes keep the length within an int; an empty body sends nothing and
    // succeeds.
    while (!bytes.empty()) {
      const int n =
          SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 16384)));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  std::filesystem::path folder_;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::thread thread_;
};

}  // namespace vantrel::testing
