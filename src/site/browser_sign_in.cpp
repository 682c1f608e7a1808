/*
 * Runs one browser sign-in on the calling thread, from opening a loopback port to closing it
 * again. sign_in_job makes the listener with its two random texts, hands the sign-in address to
 * the desktop, then polls in wait_for_browser until a request carries the listener's state. Each
 * accepted connection collects its head through read_more, and serve either answers it and lets
 * the wait go on or ends the wait. On success the socket moves out unanswered, so that sign_in_job
 * can trade the code first and then show the tab the real result.
 */
#include "site/browser_sign_in.hpp"

#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/digest.hpp"
#include "platform/tcp_socket.hpp"
#include "site/app_token.hpp"
#include "site/site_api.hpp"
#include "site/url_text.hpp"

namespace vantrel::site {
namespace {

using base::fail;
using base::UniqueFd;
using platform::Clock;

// Counts everything received on a connection, so eight open ones hold at most 64 KiB of head text.
constexpr std::size_t max_head_bytes = 8192;
// Connections read at once; more wait in the listener's queue.
constexpr std::size_t max_open_connections = 8;

// The 32 bytes are 256 bits, which at 6 bits a character give 43 characters without padding.
base::Result<std::string> random_text(platform::Desktop& desktop) {
  std::array<std::uint8_t, 32> bytes{};
  if (auto error = desktop.random_bytes(bytes)) return fail(error.message());
  return platform::base64url(bytes);
}

// Both views point at string literals, so a Page can be copied and kept freely.
struct Page {
  std::string_view title;
  std::string_view text;
};

Page page_text(BrowserPage page) {
  switch (page) {
    case BrowserPage::nothing_here:
      return {"Nothing here", "This address belongs to the Vantrel app while it waits to be signed in."};
    case BrowserPage::declined:
      return {"The Vantrel app wasn't signed in",
              "You said no, so the app stays signed out. You can close this tab."};
    case BrowserPage::failure:
      return {"The Vantrel app couldn't sign in", "Go back to the app to see why, and try again from there."};
    case BrowserPage::success:
      break;
  }
  return {"The Vantrel app is signed in", "You can close this tab and go back to the app."};
}

// One browser connection whose request head is still coming.
struct Connection {
  UniqueFd socket;
  std::string head;
  // Set once on acceptance and not moved by later reads, so sending a byte now and then doesn't
  // keep a connection open.
  Clock::time_point deadline;
};

// `more` means nothing else is ready now, `complete` that the blank line has arrived, `drop` that
// the peer closed, the read failed or the head grew too long.
enum class Reading : std::uint8_t { more, complete, drop };

// Reads until the socket has nothing ready, so it doesn't wait for a slow browser. An empty inner
// value means "not yet", while zero bytes means the peer closed.
Reading read_more(Connection& c) {
  std::array<char, 1024> buffer{};
  while (true) {
    auto got = platform::socket_receive_ready(c.socket.get(), buffer);
    if (!got || (*got && **got == 0)) return Reading::drop;
    if (!*got) return Reading::more;
    // Checked before appending, so the head stays within the cap: with 8,000 bytes held, a read of
    // 300 drops the connection.
    if (c.head.size() + **got > max_head_bytes) return Reading::drop;
    c.head.append(buffer.data(), **got);
    // The whole head is searched, not just the new bytes, because the blank line may be split
    // between two reads.
    if (c.head.find("\r\n\r\n") != std::string::npos) return Reading::complete;
  }
}

// What one complete request head leads to: the wait goes on (the
// connection answered and closed), or it ends.
struct Served {
  std::optional<std::expected<BrowserReturn, SignInError>> outcome;
};

// Needs a head that read_more called complete. An empty result keeps the wait going, and the
// caller then closes the connection; text that isn't UTF-8 gets no answer at all.
Served serve(Connection& c, const LoopbackListener& listener) {
  if (!base::is_valid_utf8(c.head)) return {};
  std::string_view line = std::string_view(c.head).substr(0, c.head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto blank = line.find(' ');
  if (blank == std::string_view::npos || line.substr(0, blank) != "GET") {
    answer_browser(c.socket.get(), "405 Method Not Allowed", BrowserPage::nothing_here);
    return {};
  }
  std::string_view target = line.substr(blank + 1);
  target = target.substr(0, target.find(' '));
  const auto question = target.find('?');
  // Without a '?' the position is npos, and substr then takes the whole target as the path.
  const std::string_view path = target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  if (path != "/") {
    answer_browser(c.socket.get(), "404 Not Found", BrowserPage::nothing_here);
    return {};
  }
  // Comes before `error` and `code` are looked at, so a request that lacks this sign-in's state
  // can't end the wait. An absent or undecodable state compares unequal too.
  if (query_value(query, "state") != listener.state) {
    answer_browser(c.socket.get(), "400 Bad Request", BrowserPage::nothing_here);
    return {};
  }
  // Presence is what counts: an `error` with an empty value also means declined.
  if (query_value(query, "error")) {
    answer_browser(c.socket.get(), "200 OK", BrowserPage::declined);
    return {std::unexpected(SignInError::declined())};
  }
  auto code = query_value(query, "code");
  if (!code || !is_app_token_tail(*code)) {
    answer_browser(c.socket.get(), "400 Bad Request", BrowserPage::failure);
    return {std::unexpected(SignInError::other("the site's page came back without a code"))};
  }
  // The socket leaves the connection here, so the caller must return without using that entry
  // again.
  return {BrowserReturn{std::move(*code), std::move(c.socket)}};
}

}  // namespace

// Hashes the verifier's characters as they are sent in the exchange, not the random bytes they
// were made from.
std::string pkce_challenge(std::string_view verifier) {
  return platform::base64url(platform::sha256(verifier));
}

base::Result<LoopbackListener> listen_for_browser(platform::Desktop& desktop) {
  auto socket = platform::listen_loopback();
  if (!socket) return fail(fmt::format("couldn't listen for the browser: {}", socket.error()));
  LoopbackListener listener;
  listener.socket = std::move(socket->socket);
  listener.port = socket->port;
  auto state = random_text(desktop);
  // When the first text failed, its error is copied into `verifier`, so the one check below covers
  // both.
  auto verifier = state ? random_text(desktop) : state;
  if (!verifier) return fail(fmt::format("couldn't listen for the browser: {}", verifier.error()));
  listener.state = std::move(*state);
  listener.verifier = std::move(*verifier);
  return listener;
}

// Only the challenge goes into the address; the verifier itself stays in the listener until the
// exchange.
std::string sign_in_url(const LoopbackListener& listener, const SiteAddress& site) {
  return fmt::format("{}/auth/app/?port={}&state={}&challenge={}", site_origin_display(site), listener.port,
                     percent_encode(listener.state), percent_encode(pkce_challenge(listener.verifier)));
}

// The first piece with the key decides, even if its value can't be decoded; pieces without '=' are
// passed over. For "state=ab&code=x%20y" and the key "code", the first piece doesn't match, the
// query shrinks to "code=x%20y", and "x y" is returned.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (const auto equals = piece.find('=');
        equals != std::string_view::npos && piece.substr(0, equals) == key) {
      return percent_decode(piece.substr(equals + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::string computer_name() {
  if (const char* value = std::getenv("COMPUTERNAME")) {
    const std::string_view name = base::trim_white_space(value);
    if (!name.empty() && base::is_valid_utf8(name)) return std::string(name);
  }
  std::array<char, HOST_NAME_MAX + 1> host{};
  // One byte less than the array is offered, so its last zero stays and ends the text even if the
  // name fills the rest.
  if (::gethostname(host.data(), host.size() - 1) == 0) {
    const std::string_view name = base::trim_white_space(host.data());
    if (!name.empty() && base::is_valid_utf8(name)) return std::string(name);
  }
  return "a Linux computer";
}

// Leaves the connection open; closing it is the caller's part.
void answer_browser(int connection, std::string_view status, BrowserPage page) {
  const Page text = page_text(page);
  // Doubled braces come out as single ones in the style rules. The title and text go in unescaped,
  // so page_text must keep to texts without HTML markup characters.
  const std::string body = fmt::format(
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\"><title>{0}</title><style>body{{font:16px/1.5 "
      "system-ui,sans-serif;max-width:32rem;margin:15vh auto;padding:0 "
      "1rem;color:#1c1e21}}@media(prefers-color-scheme:dark){{body{{background:#1c1e21;color:#e4e6eb}}}}"
      "</style></head><body><h1>{0}</h1><p>{1}</p></body></html>",
      text.title, text.text);
  const std::string head = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: "
      "no-store\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: "
      "nosniff\r\nContent-Security-Policy: "
      "default-src 'none'; style-src 'unsafe-inline'\r\nConnection: close\r\n\r\n",
      status, body.size());
  // One deadline for head and body together, so an answer takes about five seconds at most; the
  // body is skipped when the head couldn't be written.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  if (platform::socket_write_all(connection, head, deadline)) {
    (void)platform::socket_write_all(connection, body, deadline);
  }
}

std::expected<BrowserReturn, SignInError> wait_for_browser(const LoopbackListener& listener,
                                                           const std::atomic<bool>& cancel,
                                                           const SignInLimits& limits) {
  // The listener, every connection's own deadline, the stop and the limit
  // are watched together, so a slow connection holds none of them off.
  const auto start = Clock::now();
  std::vector<Connection> open;
  std::vector<int> watched;
  while (true) {
    if (cancel.load()) return std::unexpected(SignInError::stopped());
    // Taken once a round and used for the overall limit, for new deadlines and for expiry alike.
    const auto now = Clock::now();
    if (now - start >= limits.whole_wait) return std::unexpected(SignInError::timed_out());

    while (open.size() < max_open_connections) {
      auto accepted = platform::accept_connection(listener.socket.get());
      if (!accepted)
        return std::unexpected(
            SignInError::other(fmt::format("couldn't hear the browser: {}", accepted.error())));
      if (!*accepted) break;
      open.push_back({std::move(**accepted), {}, now + limits.each_head});
    }

    for (auto it = open.begin(); it != open.end();) {
      // Reading comes before the deadline check, so a head that is complete by now is still served
      // even if its time has just run out.
      const Reading reading = read_more(*it);
      if (reading == Reading::complete) {
        Served served = serve(*it, listener);
        // Returning destroys `open`, which closes the other connections.
        if (served.outcome) return std::move(*served.outcome);
      }
      // A finished connection, or one past its head's deadline, is closed.
      if (reading != Reading::more || now >= it->deadline) {
        it = open.erase(it);
      } else {
        ++it;
      }
    }

    // Rebuilt each round because connections come and go.
    watched.assign(1, listener.socket.get());
    for (const Connection& c : open) watched.push_back(c.socket.get());
    // The timeout bounds how long a stop can go unnoticed while no socket has anything to read.
    platform::wait_readable(watched, limits.idle_poll);
  }
}

// Holds its own share of the stop flag, so the flag outlives the job even if the asker lets go of
// it.
std::expected<Swapped, SignInError> sign_in_job(const Site& site, std::shared_ptr<std::atomic<bool>> cancel,
                                                platform::Desktop& desktop, const SignInLimits& limits) {
  // Must come before the browser is opened: the address carries the port, which has to be
  // listening when the browser returns.
  auto listener = listen_for_browser(desktop);
  if (!listener) return std::unexpected(SignInError::other(listener.error()));
  const std::string address = sign_in_url(*listener, site.address);
  if (!address.starts_with("https://") && !address.starts_with("http://")) {
    return std::unexpected(SignInError::other(fmt::format("{} isn't a web address", address)));
  }
  // The error is the launcher's exit status, or the system's error number
  // when it couldn't be started at all.
  if (auto error = desktop.open_url(address)) {
    return std::unexpected(
        SignInError::other(fmt::format("couldn't open the browser (error {})", error.value())));
  }
  auto back = wait_for_browser(*listener, *cancel, limits);
  if (!back) return std::unexpected(back.error());
  const std::string name = "Vantrel on " + computer_name();
  // The tab is still loading during this request. The stop flag isn't passed on, so a stop asked
  // for from here on doesn't interrupt the exchange.
  auto swapped = exchange_code(site, back->code, listener->verifier, name);
  answer_browser(back->connection.get(), "200 OK", swapped ? BrowserPage::success : BrowserPage::failure);
  back->connection.reset();
  listener->socket.reset();
  return swapped;
}

}  // namespace vantrel::site
