/*
 * Checks parsing and ordering of versions: a ranked list is compared pair by pair, and malformed
 * texts must be refused rather than repaired.
 */
#include "app/semantic_version.hpp"

#include <gtest/gtest.h>

namespace vantrel::app {
namespace {

// For texts known to parse; the refusal test calls the parser directly.
SemanticVersion v(std::string_view text) { return parse_semantic_version(text).value(); }

// The list pins the less obvious rules: numbers compare by value (beta.2 below beta.11), a numeric
// part ranks below a word (alpha.1 below alpha.beta), and a pre-release ranks below its release.
TEST(SemanticVersion, OrdersByPrecedence) {
  // Each ranks below the next.
  const char* ascending[] = {"0.9.9",
                             "0.10.0",
                             "1.0.0-alpha",
                             "1.0.0-alpha.1",
                             "1.0.0-alpha.beta",
                             "1.0.0-beta",
                             "1.0.0-beta.2",
                             "1.0.0-beta.11",
                             "1.0.0-rc.1",
                             "1.0.0",
                             "2.0.0",
                             "2.1.0",
                             "2.1.1",
                             "18446744073709551615.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
  }
  EXPECT_EQ(v("1.0.0+build.1"), v("1.0.0+build.2"));  // build metadata doesn't count
  EXPECT_EQ(v("1.2.3-rc.1+x").build, "x");
}

// The last text is 2^64, one more than the largest number accepted above.
TEST(SemanticVersion, RefusesWhatIsNotAVersion) {
  for (const char* text : {"", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b",
                           "1.0.0+", "1.0.0-a_b", " 1.0.0", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(text).has_value()) << text;
  }
  EXPECT_EQ(parse_semantic_version("1.0").error(),
            "\"1.0\" isn't a version: it must begin with three numbers joined by dots, such as 1.2.3");
}

}  // namespace
}  // namespace vantrel::app
