/*
 * Converts texts to and from their form in an address byte by byte, so a character of several
 * UTF-8 bytes becomes several escapes.
 */
#include "site/url_text.hpp"

#include "base/text.hpp"

namespace vantrel::site {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Outside 0 to 15, so the decoder can tell a bad digit from a zero.
  return -1;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // char may be signed; shifting a negative value would index outside digits.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 15]);
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && text.size() - i >= 3) {
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      // Skips the two hex digits; the loop's own step passes the '%'.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Tested on the whole result, since one character may span several escapes: "%C3%A9" passes,
  // "%C3" alone doesn't.
  if (!base::is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace vantrel::site
