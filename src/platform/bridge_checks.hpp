#pragma once
// The checks that a request to the bridge passes before its body is read,
// in this order: the peer is on this computer (403); none of the fields
// checked here is given twice (400); `Host` is exactly our own
// address (421 otherwise, which defeats DNS rebinding); `Origin` is absent or
// exactly our own (403); the bearer token matches (401, compared in constant
// time); a call is a POST (405) of JSON or raw bytes (415) with a
// Content-Length (411) within the command's cap for that kind (413).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bridge.hpp"

namespace vantrel::platform {

// What the checks look at of one request.
struct RequestHead {
  bool peer_loopback = false;
  std::string_view method;
  std::string_view target;
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> authorization;
  std::optional<std::string_view> content_type;
  std::optional<std::string_view> content_length;
  bool transfer_encoding = false;  // any Transfer-Encoding: bodies come with their length only
  // One of the fields above given twice: which one counts would be a guess.
  bool repeated_field = false;
};

enum class Route : std::uint8_t { refused, call, events, page };

struct Checked {
  Route route = Route::refused;
  unsigned status = 0;  // the refusal's status
  std::string command;  // a call's name
  BodyKind kind = BodyKind::json;
  std::uint64_t length = 0;  // a call's body length
  BodyCap cap;               // how much of it to read
};

struct BridgeIdentity {
  std::uint16_t port = 0;
  std::string_view token;
  const std::function<BodyCap(std::string_view, BodyKind)>* body_cap = nullptr;  // BodyCap{} when null
};

Checked check_request(const RequestHead& head, const BridgeIdentity& us);

// A fresh token: 32 random bytes from the system, base64url without padding.
base::Result<std::string> new_bridge_token();

// Whether two texts are equal, taking the same time wherever they differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace vantrel::platform
