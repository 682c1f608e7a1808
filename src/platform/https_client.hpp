#pragma once
// Requests over HTTPS: one blocking call a request, answered with the status
// and the whole body, or one message; or one streamed GET whose answer is
// handed over piece by piece, so a caller can cap, store and report a large
// download as it arrives. The system's client (libcurl with OpenSSL) speaks
// https only, checks the certificate and the host name on every call, never
// follows a redirect (a 3xx is handed back like any status, so a bearer
// token goes nowhere else), never decodes the body, and stops reading once
// the body passes the cap.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// When a streamed GET gives up; a zero leaves that rule out.
struct StreamLimits {
  std::chrono::milliseconds stall{0};  // no byte moved for this long
  std::chrono::milliseconds whole{0};  // this long since the request started
  // Fewer than this many bytes a second on average over a window; the
  // windows follow each other from the start.
  std::uint64_t floor_bytes_per_second = 0;
  std::chrono::milliseconds floor_window{0};
};

// A streamed answer, handed over as it arrives.
struct HttpsStreamHandlers {
  // Once, before the first piece: the status and the length announced.
  std::function<base::Status(std::uint16_t status, std::optional<std::uint64_t> length)> head;
  std::function<base::Status(std::string_view piece)> piece;
};

class HttpsClient {
 public:
  virtual ~HttpsClient() = default;
  // Blocking; any number of calls may run at once on different threads.
  virtual std::expected<HttpsAnswer, HttpsFailure> send(const HttpsRequest& request) const = 0;
  // GETs `url`, its body capped by the handlers rather than by `max_body`.
  // Ends with the first failure of a handler; when a limit is passed, with
  // "the download stalled: nothing came for {n} seconds", "the download took
  // longer than {n} seconds" or "the download ran slower than {b} bytes a
  // second over {n} seconds"; or with the client's own text.
  virtual base::Status get_streamed(const std::string& url, const StreamLimits& limits,
                                    const HttpsStreamHandlers& handlers) const = 0;
};

struct HttpsSettings {
  // Certificates are checked against the system's authorities and, when
  // given, the authorities in this one PEM file too.
  std::optional<std::filesystem::path> extra_authorities;
  std::chrono::milliseconds connect_timeout{10'000};
  // A request sent whole that moves no byte for this long has timed out.
  std::chrono::milliseconds stall_timeout{30'000};
  std::size_t max_body = 25'165'824;
};

std::shared_ptr<const HttpsClient> make_system_https_client(HttpsSettings settings = {});

}  // namespace vantrel::platform
