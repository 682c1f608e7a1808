#pragma once
// Signing the studio in through the browser: the studio listens on a
// loopback port, opens the site's sign-in page with that port, a random
// state and a code challenge (RFC 7636, S256), waits for the browser to come
// back to the port with a one-time code, trades the code and the verifier
// for an app token, and answers the browser's tab with a small page.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/posix_file.hpp"
#include "base/result.hpp"
#include "platform/desktop.hpp"
#include "site/http_transport.hpp"
#include "site/sign_in_error.hpp"
#include "site/site_records.hpp"

namespace vantrel::site {

struct SignInLimits {
  std::chrono::milliseconds whole_wait{300'000};  // for the browser to come back
  std::chrono::milliseconds each_head{5'000};     // for one connection's whole request head
  std::chrono::milliseconds idle_poll{50};        // how often the stop is looked at
};

struct LoopbackListener {
  std::string state;     // 43 characters, comes back unchanged
  std::string verifier;  // 43 characters, sent only in the code exchange
  base::UniqueFd socket;
  std::uint16_t port = 0;
};

// The whole sign-in: blocks until the browser comes back, the stop is
// asked for, or the wait's limit passes.
std::expected<Swapped, SignInError> sign_in_job(const Site& site, std::shared_ptr<std::atomic<bool>> cancel,
                                                platform::Desktop& desktop, const SignInLimits& limits = {});

base::Result<LoopbackListener> listen_for_browser(platform::Desktop& desktop);
// The base64url SHA-256 digest of the verifier.
std::string pkce_challenge(std::string_view verifier);
std::string sign_in_url(const LoopbackListener& listener, const SiteAddress& site);

// A code that came back, and the browser's connection, still open, that
// waits to hear how the exchange went.
struct BrowserReturn {
  std::string code;
  base::UniqueFd connection;
};

std::expected<BrowserReturn, SignInError> wait_for_browser(const LoopbackListener& listener,
                                                           const std::atomic<bool>& cancel,
                                                           const SignInLimits& limits);

// The value of `key` in a query, percent-decoded; none when absent or not
// decodable.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

// COMPUTERNAME when set, else the host name, else "a Linux computer".
std::string computer_name();

enum class BrowserPage : std::uint8_t { nothing_here, declined, failure, success };
// Writes the answer; failures to write are ignored.
void answer_browser(int connection, std::string_view status, BrowserPage page);

}  // namespace vantrel::site
