#pragma once
// Requests to a web site over HTTPS: one blocking call a request, answered
// with the status and the whole body, or one message. The system's client
// (libcurl with OpenSSL) checks the certificate and the host name on every
// call, never follows a redirect (a 3xx is handed back like any status, so
// a bearer token goes nowhere else), never decodes the body, and stops
// reading once the body passes the cap.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace vantrel::platform {

struct HttpsRequest {
  std::string host;
  std::uint16_t port = 443;
  std::string method;  // "GET", "POST" or "DELETE"
  std::string path;    // begins with '/', carries the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpsAnswer {
  std::uint16_t status = 0;
  std::string body;
};

// What an answer failed with, so the caller can word it.
struct HttpsFailure {
  enum class Kind : std::uint8_t { unreachable, too_big };
  Kind kind;
  std::string error;  // the client's own text, for unreachable
};

class HttpsClient {
 public:
  virtual ~HttpsClient() = default;
  // Blocking; any number of calls may run at once on different threads.
  virtual std::expected<HttpsAnswer, HttpsFailure> send(const HttpsRequest& request) const = 0;
};

struct HttpsSettings {
  // Certificates are checked against the system's authorities and, when
  // given, the authorities in this one PEM file too.
  std::optional<std::filesystem::path> extra_authorities;
  std::size_t max_body = 25'165'824;
  std::chrono::milliseconds connect_timeout{10'000};
  // An exchange that moves no byte for this long has timed out.
  std::chrono::milliseconds stall_timeout{30'000};
};

std::shared_ptr<const HttpsClient> make_system_https_client(HttpsSettings settings = {});

}  // namespace vantrel::platform
