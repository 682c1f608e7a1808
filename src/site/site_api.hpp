#pragma once
// The client side of the site's JSON interface. Every operation is one
// blocking request to the site; it keeps no state, takes the token (where
// the site needs one) by value, and turns the answer's status and body into
// its record or a SignInError.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "site/http_transport.hpp"
#include "site/sign_in_error.hpp"
#include "site/site_records.hpp"

namespace vantrel::site {

template <typename T>
using SiteResult = std::expected<T, SignInError>;

// A score file's bytes; the token goes along only for a user's own upload
// (an id of digits).
SiteResult<std::string> download_score(const Site& site, std::string_view id,
                                       const std::optional<std::string>& token);
// Trades a browser sign-in's code for an app token.
SiteResult<Swapped> exchange_code(const Site& site, std::string_view code, std::string_view verifier,
                                  std::string_view name);
SiteResult<void> revoke_token(const Site& site, const std::string& token);
// Page 0 asks for page 1.
SiteResult<std::vector<SiteScore>> search_scores(const Site& site, const std::optional<std::string>& token,
                                                 std::string_view search, std::uint32_t page);
SiteResult<Catalog> fetch_catalog(const Site& site);
SiteResult<Progress> fetch_progress(const Site& site, const std::optional<std::string>& token);
// The speed goes rounded to a tenth of a percent.
SiteResult<Saved> post_clean_play(const Site& site, const std::optional<std::string>& token,
                                  std::string_view exercise, double speed);
// The first 100 sessions go; none makes no request.
SiteResult<Practised> post_sessions(const Site& site, const std::optional<std::string>& token,
                                    std::span<const Session> sessions);

inline constexpr std::size_t max_sessions_a_request = 100;
inline constexpr std::size_t max_score_bytes = 20'971'520;  // 20 MiB

// The request with the site's headers: Accept, User-Agent, Authorization
// with the token when one is given, Content-Type when a body type is given.
SiteRequest build_request(std::string method, std::string path, const std::optional<std::string>& token,
                          std::string body, std::optional<std::string> body_type);
SiteRequest build_json_request(std::string path, const std::optional<std::string>& token, std::string json);

}  // namespace vantrel::site
