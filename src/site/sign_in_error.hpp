#pragma once
// The failure of every site operation and of the browser sign-in, with the
// text the user sees for each kind.
#include <cstdint>
#include <string>

namespace vantrel::site {

struct SignInError {
  enum class Kind : std::uint8_t { revoked, declined, stopped, timed_out, other };
  Kind kind = Kind::other;
  std::string text;  // only for other

  static SignInError revoked() { return {Kind::revoked, {}}; }
  static SignInError declined() { return {Kind::declined, {}}; }
  static SignInError stopped() { return {Kind::stopped, {}}; }
  static SignInError timed_out() { return {Kind::timed_out, {}}; }
  static SignInError other(std::string text) { return {Kind::other, std::move(text)}; }
  bool operator==(const SignInError&) const = default;
};

// The fixed text of the kind, or the carried text of other.
std::string sign_in_error_display(const SignInError& error);

}  // namespace vantrel::site
