/*
 * Chooses the user's sentence by kind alone, so a text left in a revoked, declined, stopped or
 * timed_out error doesn't reach the screen.
 */
#include "site/sign_in_error.hpp"

namespace vantrel::site {

std::string sign_in_error_display(const SignInError& error) {
  switch (error.kind) {
    case SignInError::Kind::revoked:
      return "Vantrel doesn't take this app's sign-in any more (it was signed out on your profile page, or "
             "by a password reset). Sign in again.";
    case SignInError::Kind::declined:
      return "You said no in the browser, so the app stays signed out.";
    case SignInError::Kind::stopped:
      return "Signing in stopped.";
    case SignInError::Kind::timed_out:
      return "The browser didn't come back within 5 minutes, so signing in stopped. Try again.";
    // Leaves the switch, so one return serves other.
    case SignInError::Kind::other:
      break;
  }
  return error.text;
}

}  // namespace vantrel::site
