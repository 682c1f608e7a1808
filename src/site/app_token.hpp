#pragma once
// The form of the app tokens that the site issues: the site's fixed prefix
// of nine lower-case letters and underscores, then 43 base64url characters.
#include <string_view>

namespace vantrel::site {

inline constexpr std::size_t app_token_prefix_length = 9;
inline constexpr std::size_t app_token_tail_length = 43;

// Whether every one of the text's characters is of the base64url alphabet
// and there are exactly 43.
bool is_app_token_tail(std::string_view text);

bool is_app_token(std::string_view token, std::string_view prefix);

// Whether a prefix has the form every app token's prefix has.
bool is_app_token_prefix(std::string_view prefix);

}  // namespace vantrel::site
