#pragma once
// A server for tests on 127.0.0.1 with a port of the system's choosing,
// over plain TCP or TLS (OpenSSL). One thread serves one connection at a
// time; it stops when the value goes, or by itself when its lifetime ends,
// and every read and write on a connection has a time-out.
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel::testing {

// One accepted connection, plain or TLS.
class Stream {
 public:
  Stream(int socket, SSL* tls) : socket_(socket), tls_(tls) {}
  // Bytes read (0 at the end or on a time-out).
  std::size_t read(char* out, std::size_t size);
  bool write(std::string_view bytes);

 private:
  int socket_;
  SSL* tls_;
};

struct SeenRequest {
  std::string method;
  std::string target;  // path and query
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string head;  // the request head as it came

  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Reads one request head and the body its Content-Length gives.
std::optional<SeenRequest> read_request(Stream& stream);
void write_reply(Stream& stream, const Reply& reply);

struct TlsFiles {
  std::filesystem::path certificate;
  std::filesystem::path key;
  // Changes the server's TLS settings, such as the versions it offers.
  std::function<void(SSL_CTX*)> adjust;
};

class LoopbackServer {
 public:
  using Handler = std::function<void(Stream& stream)>;

  explicit LoopbackServer(Handler handler, std::optional<TlsFiles> tls = std::nullopt,
                          std::chrono::seconds lifetime = std::chrono::seconds(60));
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  bool stopping() const { return stop_.load(); }
  // Connections accepted so far.
  int connections() const { return connections_.load(); }

  // A handler that reads each request and answers it with `answer`,
  // keeping every request it saw.
  static Handler http(std::function<Reply(const SeenRequest&)> answer,
                      std::vector<SeenRequest>* seen = nullptr, std::mutex* seen_mutex = nullptr);

 private:
  void serve();

  Handler handler_;
  SSL_CTX* tls_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::chrono::steady_clock::time_point end_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace vantrel::testing
