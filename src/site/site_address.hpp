#pragma once
// Where the site is, made from the configured address, and the two forms in
// which the studio names it.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantrel::site {

struct SiteAddress {
  std::string host;  // ASCII lower case: letters, digits, '-' and '.'
  std::uint16_t port = 443;
  bool https = true;
  bool operator==(const SiteAddress&) const = default;
};

// Reads an address such as "https://example.org" or "http://localhost:8080";
// plain http only reaches this computer. `default_address` is shown in the
// message as the example of a good address.
base::Result<SiteAddress> parse_site_address(std::string_view text, std::string_view default_address);

// "https://host", with ":port" when the port isn't the scheme's own.
std::string site_origin_display(const SiteAddress& site);
// "host", with ":port" under the same rule: how messages name the site.
std::string site_short_origin(const SiteAddress& site);

}  // namespace vantrel::site
