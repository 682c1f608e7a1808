/*
 * Parses and orders semantic version texts. The parser cuts the text from the right, build
 * metadata first, then the pre-release, and reads what is left as exactly three numbers.
 * Comparison relies on what the parser has checked, above all that numeric identifiers carry no
 * leading zeros, so a SemanticVersion filled in by hand must keep to the same form.
 */
#include "app/semantic_version.hpp"

#include <charconv>

#include <fmt/format.h>

#include "base/text.hpp"

namespace vantrel::app {
namespace {

// Empty text is refused, which is how a missing part, as in "1..3", gets caught.
bool is_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_identifier(std::string_view s) {
  return !s.empty() &&
         s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
             std::string_view::npos;
}

// A numeric part: digits without a leading zero, within 64 bits.
bool read_number(std::string_view s, std::uint64_t& out) {
  // "0" passes and "01" doesn't.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  // from_chars reports an error for a number over 64 bits, such as 18446744073709551616, so it is
  // refused and not wrapped.
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
  return error == std::errc() && end == s.data() + s.size();
}

// Gives one part more than there are separators, empty ones included: "1.2." gives "1", "2" and
// "". The parts are views into s, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t at = s.find(by, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Numeric identifiers rank below alphanumeric ones and compare as numbers;
// alphanumeric ones compare by their ASCII bytes.
std::weak_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_number = is_digits(a);
  const bool b_number = is_digits(b);
  if (a_number && b_number) {
    // Comparing as text keeps numbers of any length in order without overflow: "9" ranks below
    // "10" by length, and "12" below "15" by its bytes.
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros, so longer is larger
    return a.compare(b) <=> 0;
  }
  if (a_number != b_number) return a_number ? std::weak_ordering::less : std::weak_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

// For example, 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0.
std::weak_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above every pre-release of the same numbers.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // All shared identifiers are equal here, so the version with more of them ranks higher.
  return a.pre_release.size() <=> b.pre_release.size();
}

base::Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  const auto refuse = [&](std::string_view why) {
    return base::fail(fmt::format("{} isn't a version: {}", base::quote_text(text), why));
  };
  SemanticVersion version;
  std::string_view rest = text;
  // Build metadata must come off before the search for '-', because it may hold one itself: in
  // "1.0.0+a-b" the dash starts no pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    for (std::string_view part : split(version.build, '.')) {
      if (!is_identifier(part))
        return refuse("its build metadata isn't dot-separated letters, digits and '-'");
    }
    rest = rest.substr(0, plus);
  }
  // The first '-' ends the numbers; later ones belong to the identifiers, so "1.0.0-x-y" has the
  // single identifier "x-y".
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (std::string_view part : split(rest.substr(dash + 1), '.')) {
      if (!is_identifier(part)) return refuse("its pre-release isn't dot-separated letters, digits and '-'");
      // compare_identifiers depends on this when it ranks numbers by length. Build metadata is
      // never compared, so "1.0.0+001" is accepted.
      if (is_digits(part) && part.size() > 1 && part[0] == '0') {
        return refuse("a number in its pre-release has a leading zero");
      }
      version.pre_release.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  const auto numbers = split(rest, '.');
  // Fewer or more than three parts are refused before any index is used.
  if (numbers.size() != 3 || !read_number(numbers[0], version.major) ||
      !read_number(numbers[1], version.minor) || !read_number(numbers[2], version.patch)) {
    return refuse("it must begin with three numbers joined by dots, such as 1.2.3");
  }
  return version;
}

}  // namespace vantrel::app
