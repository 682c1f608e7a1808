/*
 * Decides from a request's header alone whether it runs as a call, opens the event stream or is
 * refused with a status. The tests in check_request run in a fixed order and the first that fails
 * gives the answer, so the token is compared before body_cap is asked about a command.
 * new_bridge_token draws a token from the system's random source.
 */
#include "platform/bridge_checks.hpp"

#include <sodium.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/text.hpp"

namespace vantrel::platform {
namespace {

constexpr std::string_view call_prefix = "/ipc/";

Checked refuse(unsigned status) { return {Route::refused, status, {}, BodyKind::json, 0, {}}; }

// The media type without parameters, compared without regard to case.
std::optional<BodyKind> body_kind(std::string_view content_type) {
  const auto semicolon = content_type.find(';');
  // Without a semicolon the position is npos and substr takes the whole text; "application/json;
  // charset=utf-8" is cut to "application/json".
  const std::string_view type = base::trim_white_space(content_type.substr(0, semicolon));
  if (base::ascii_iequals(type, "application/json")) return BodyKind::json;
  if (base::ascii_iequals(type, "application/octet-stream")) return BodyKind::bytes;
  return std::nullopt;
}

// Takes digits only: from_chars reads no sign for an unsigned type, and text left over, as in
// "12a", gives nothing. Nineteen digits reach 9999999999999999999 at most, which fits in 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// sodium_memcmp needs two buffers of one length, so the sizes are compared first.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

Checked check_request(const RequestHead& head, const BridgeIdentity& us) {
  if (!head.peer_loopback) return refuse(403);
  if (head.repeated_field) return refuse(400);
  const std::string own_host = "127.0.0.1:" + std::to_string(us.port);
  if (!head.host || *head.host != own_host) return refuse(421);
  if (head.origin && *head.origin != "http://" + own_host) return refuse(403);

  const bool call = head.target.starts_with(call_prefix);
  // The whole target must match: a GET of "/events?x=1" ends in 404.
  const bool events = head.target == "/events";
  if (!call && !events) {
    // The page's own files; this build carries none.
    if (head.method != "GET" && head.method != "HEAD") return refuse(405);
    return refuse(404);
  }

  const std::string expected = "Bearer " + std::string(us.token);
  if (!head.authorization || !same_secret(*head.authorization, expected)) return refuse(401);

  if (events) {
    if (head.method != "GET") return refuse(405);
    return {Route::events, 0, {}, BodyKind::json, 0, {}};
  }

  if (head.method != "POST") return refuse(405);
  const auto kind = head.content_type ? body_kind(*head.content_type) : std::nullopt;
  if (!kind) return refuse(415);
  if (head.transfer_encoding || !head.content_length) return refuse(411);
  const auto length = decimal(*head.content_length);
  if (!length) return refuse(400);
  std::string command(head.target.substr(call_prefix.size()));
  // Without a body_cap the defaults hold: a length of 67108864 passes and 67108865 is refused.
  const BodyCap cap = us.body_cap && *us.body_cap ? (*us.body_cap)(command, *kind) : BodyCap{};
  if (*length > cap.largest) return refuse(413);
  return {Route::call, 0, std::move(command), *kind, *length, cap};
}

base::Result<std::string> new_bridge_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t done = 0;
  // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // from `done` until the array is full.
  while (done < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(std::string("the system gave no random bytes: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  // 32 bytes make 43 characters, plus the closing NUL at which the std::string below ends.
  std::array<char, sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)> text{};
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(bytes.data(), bytes.size());
  std::string token(text.data());
  sodium_memzero(text.data(), text.size());
  return token;
}

}  // namespace vantrel::platform
