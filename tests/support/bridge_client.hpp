#pragma once
// Clients of the command bridge for tests: libcurl on one kept-alive
// connection, and a raw socket for requests no well-behaved client sends.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::testing {

struct HttpReply {
  long status = 0;  // 0 when the exchange failed
  std::string body;
  std::string content_type;
  std::string headers;  // the reply's header block as received
};

class HttpClient {
 public:
  HttpClient(std::string url, std::string token);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // POST /ipc/{command}.
  HttpReply call(std::string_view command, std::string_view body = "{}",
                 std::string_view content_type = "application/json", std::vector<std::string> headers = {});
  HttpReply get(std::string_view path);
  const std::string& url() const { return url_; }
  // How long one exchange may take (20 s unless told).
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

 private:
  HttpReply perform(std::string_view path, const std::string* body, std::string_view content_type,
                    std::vector<std::string> headers);

  std::string url_;
  std::string token_;
  std::chrono::milliseconds timeout_{20000};
  void* curl_ = nullptr;
};

// A socket connected to 127.0.0.1:{port}; -1 when it can't be.
int connect_loopback(std::uint16_t port);

// Sends `request` as it is to 127.0.0.1:{port} and reads until the server
// closes or `wait` passes; the whole reply text.
std::string raw_exchange(std::uint16_t port, std::string_view request,
                         std::chrono::milliseconds wait = std::chrono::milliseconds(5000));

// The status of a raw reply's first line; 0 when there is none.
int raw_status(std::string_view reply);

// One raw connection for exchanges in steps: a header first, the body after
// the server's first reply.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False when the server no longer takes bytes.
  bool send(std::string_view bytes);
  // What arrives until it holds `until`, the server closes or `wait` passes.
  std::string read(std::chrono::milliseconds wait, std::string_view until = {});
  // Whether a read saw the server close.
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool closed_ = false;
};

// A client of /events on a raw socket.
class EventClient {
 public:
  EventClient(std::uint16_t port, std::string_view token);
  ~EventClient();
  EventClient(const EventClient&) = delete;
  EventClient& operator=(const EventClient&) = delete;

  // The data lines of the next `count` events, fewer when `wait` passes.
  std::vector<std::string> read(std::size_t count, std::chrono::milliseconds wait);
  bool connected() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string buffer_;
  bool header_seen_ = false;
};

}  // namespace vantrel::testing
