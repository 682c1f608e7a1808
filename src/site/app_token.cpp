/*
 * Checks the form of app tokens by length and alphabet; is_app_token compares the caller's prefix
 * as given and leaves the remainder to is_app_token_tail.
 */
#include "site/app_token.hpp"

namespace vantrel::site {

bool is_app_token_tail(std::string_view text) {
  if (text.size() != app_token_tail_length) return false;
  for (const char c : text) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_app_token_prefix(std::string_view prefix) {
  if (prefix.size() != app_token_prefix_length) return false;
  for (const char c : prefix) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

bool is_app_token(std::string_view token, std::string_view prefix) {
  // The size test keeps the second substr from throwing when the token is shorter than the prefix
  // length.
  return token.size() >= app_token_prefix_length && token.substr(0, app_token_prefix_length) == prefix &&
         is_app_token_tail(token.substr(app_token_prefix_length));
}

}  // namespace vantrel::site
