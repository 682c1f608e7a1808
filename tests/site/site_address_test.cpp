/*
 * Checks how a typed site address becomes a host, port and https flag, and how that is written
 * back in a short and a full form. Good addresses are normalised first, so several spellings give
 * one value; bad ones come back as a message that quotes the text. The last test covers percent
 * encoding and decoding for URLs.
 */
#include "site/site_address.hpp"

#include <gtest/gtest.h>

#include "site/url_text.hpp"

namespace vantrel::site {
namespace {

// Shows up in the messages only, as the sample of a good address.
constexpr std::string_view example = "https://vantrel.example";

TEST(ParseSiteAddress, ReadsGoodAddresses) {
  struct Case {
    std::string_view text;
    SiteAddress address;
    std::string short_origin;
    std::string display;
  };
  // Spaces, capitals and a trailing slash are cleaned away. A missing port becomes 443 for https
  // or 80 for http, and the written forms leave that default out. Port 80 under https isn't the
  // default, so it stays: "a.example:80".
  const Case cases[] = {
      {"  HTTPS://Vantrel.Example:8443/ ",
       {"vantrel.example", 8443, true},
       "vantrel.example:8443",
       "https://vantrel.example:8443"},
      {"https://vantrel.example",
       {"vantrel.example", 443, true},
       "vantrel.example",
       "https://vantrel.example"},
      {"https://vantrel.example:+443",
       {"vantrel.example", 443, true},
       "vantrel.example",
       "https://vantrel.example"},
      {"http://localhost:8080", {"localhost", 8080, false}, "localhost:8080", "http://localhost:8080"},
      {"http://127.0.0.1", {"127.0.0.1", 80, false}, "127.0.0.1", "http://127.0.0.1"},
      {"https://a.example:80", {"a.example", 80, true}, "a.example:80", "https://a.example:80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto address = parse_site_address(c.text, example);
    ASSERT_TRUE(address.has_value()) << address.error();
    EXPECT_EQ(*address, c.address);
    EXPECT_EQ(site_short_origin(*address), c.short_origin);
    EXPECT_EQ(site_origin_display(*address), c.display);
  }
}

TEST(ParseSiteAddress, RefusesBadAddresses) {
  // Starts with a space because the quoted text goes in front. Empty input therefore gives a
  // message that begins with that space.
  const std::string like = " isn't a site's address (like https://vantrel.example)";
  struct Case {
    std::string_view text;
    std::string message;
  };
  const Case cases[] = {
      {"https://vantrel.example/path", "https://vantrel.example/path" + like},
      {"ftp://vantrel.example", "ftp://vantrel.example" + like},
      {"https://vantrel.example:", "https://vantrel.example:" + like},
      {"https://vantrel.example:0", "https://vantrel.example:0" + like},
      {"https://vantrel.example:65536", "https://vantrel.example:65536" + like},
      {"https://vantrel.example:-1", "https://vantrel.example:-1" + like},
      {"https://vantrel.example:+", "https://vantrel.example:+" + like},
      {"https://user@vantrel.example", "https://user@vantrel.example" + like},
      {"https://[::1]", "https://[::1]" + like},
      {"https://", "https:" + like},
      {"", like},
      {" // ", like},
      {"http://Vantrel.Example",
       "http://Vantrel.Example isn't on this computer: plain http goes only to localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto address = parse_site_address(c.text, example);
    ASSERT_FALSE(address.has_value());
    EXPECT_EQ(address.error(), c.message);
  }
}

TEST(PercentText, EncodesAndDecodes) {
  EXPECT_EQ(percent_encode("a b/ü"), "a%20b%2F%C3%BC");
  // A plus must be encoded, since the decoder reads a bare one as a space.
  EXPECT_EQ(percent_encode("A-z.0_~+&"), "A-z.0_~%2B%26");
  EXPECT_EQ(percent_decode("a+b%2Fc"), "a b/c");
  // A percent sign with fewer than two characters after it is kept as it stands. With two that
  // aren't hexadecimal, as in "%zz", the whole text is refused.
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("1%4"), "1%4");
  EXPECT_EQ(percent_decode("%c3%bc"), "ü");
  EXPECT_EQ(percent_decode("%zz"), std::nullopt);
  // FF is good hexadecimal, but the byte it gives isn't valid UTF-8.
  EXPECT_EQ(percent_decode("%FF"), std::nullopt);
}

}  // namespace
}  // namespace vantrel::site
