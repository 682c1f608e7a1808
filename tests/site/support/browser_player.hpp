#pragma once
// Plays the browser in sign-in tests: reads the sign-in page's address the
// studio opened, and comes back to its loopback port.
#include <cstdint>
#include <string>

namespace vantrel::testing {

struct SignInPage {
  std::uint16_t port = 0;
  std::string state;
  std::string challenge;
};

// The port, state and challenge of a sign-in page's address.
SignInPage read_sign_in_page(const std::string& url);

// One request on the loopback port and the whole answer: empty when the
// connection closed without one, "refused: ..." when nothing listens.
std::string visit(std::uint16_t port, const std::string& request);

// A browser's GET of `target`.
std::string browser_get(const std::string& target);

}  // namespace vantrel::testing
