#pragma once
// Every request of the site client goes through http_request: it sends one
// request and gives the answer's status and whole body, or one message.
// https goes through the system's HTTPS client; plain http (only ever to
// this computer) through a small HTTP/1.1 client over a TCP socket.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/https_client.hpp"
#include "site/http_answer.hpp"
#include "site/site_address.hpp"

namespace vantrel::site {

struct SiteRequest {
  std::string method;  // "GET", "POST" or "DELETE"
  std::string path;    // begins with '/', carries the query, already encoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct PlainHttpLimits {
  std::chrono::milliseconds connect{10'000};  // per address
  std::chrono::milliseconds each_read_and_write{30'000};
  std::chrono::milliseconds whole_exchange{60'000};
};

// One site and how to reach it: copied freely, the HTTPS client is shared.
struct Site {
  SiteAddress address;
  std::string app_token_prefix;
  std::shared_ptr<const platform::HttpsClient> https;
  PlainHttpLimits plain;
};

// Bytes read from a plain-http exchange at most: the body's cap and room
// for the head.
inline constexpr std::size_t max_plain_http_read = max_answer_body + 64 * 1024;

base::Result<SiteAnswer> http_request(const Site& site, const SiteRequest& request);

}  // namespace vantrel::site
