/*
 * Reads a configured address into scheme, host and port, and writes it back for messages. The
 * parser narrows a view step by step, from scheme to port to host, and the first part that doesn't
 * fit ends it with an error. The port is filled in even when the text has none, so the writers
 * need only port and scheme to decide whether to show it.
 */
#include "site/site_address.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace vantrel::site {

using base::fail;

base::Result<SiteAddress> parse_site_address(std::string_view text, std::string_view default_address) {
  std::string_view given = base::trim_white_space(text);
  while (!given.empty() && given.back() == '/') given.remove_suffix(1);
  // Quotes the trimmed text in the user's own letter case, since only a copy is lowered.
  auto refuse = [&] {
    return fail(fmt::format("{} isn't a site's address (like {})", given, default_address));
  };
  if (given.empty()) return refuse();
  std::string lower(given);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  SiteAddress address;
  std::string_view rest = lower;
  if (rest.starts_with("https://")) {
    address = {{}, 443, true};
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    address = {{}, 80, false};
    rest.remove_prefix(7);
  } else {
    return refuse();
  }
  std::string_view host = rest;
  if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    std::string_view port = rest.substr(colon + 1);
    // One leading '+' is let through: ":+8080" gives 8080.
    if (port.starts_with('+')) port.remove_prefix(1);
    if (port.empty()) return refuse();
    std::uint32_t value = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') return refuse();
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Tested after each digit, so value stays at or below 655359 and can't wrap, however long
      // the port is.
      if (value > 65535) return refuse();
    }
    if (value == 0) return refuse();
    address.port = static_cast<std::uint16_t>(value);
  }
  if (host.empty()) return refuse();
  for (const char c : host) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!allowed) return refuse();
  }
  if (!address.https && host != "localhost" && host != "127.0.0.1") {
    return fail(fmt::format("{} isn't on this computer: plain http goes only to localhost", given));
  }
  // host is a view into the local lower, so it must be copied.
  address.host = std::string(host);
  return address;
}

std::string site_short_origin(const SiteAddress& site) {
  const std::uint16_t usual = site.https ? 443 : 80;
  if (site.port == usual) return site.host;
  return fmt::format("{}:{}", site.host, site.port);
}

std::string site_origin_display(const SiteAddress& site) {
  return fmt::format("{}://{}", site.https ? "https" : "http", site_short_origin(site));
}

}  // namespace vantrel::site
