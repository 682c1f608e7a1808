#pragma once
// Percent-encoding of texts that go into an address, and decoding of the
// query values that come back in one.
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::site {

// Letters, digits and - . _ ~ as they are; every other byte as %XX (upper
// case): a blank becomes %20, a '+' %2B.
std::string percent_encode(std::string_view text);

// '+' as a blank, %XX as its byte; a '%' with fewer than two bytes after it
// stands for itself. None when an escape isn't hexadecimal or the result
// isn't UTF-8.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace vantrel::site
