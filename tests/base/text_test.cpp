/*
 * Checks the text helpers with small tables of input and expected output: quoting for messages,
 * trimming, UTF-8 checks and cuts, and the characters a name may not hold. Non-ASCII input is
 * mostly written as bytes, so that invisible or broken sequences stay visible here.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace vantrel::base {
namespace {

TEST(Text, QuotesCharactersAsMessagesShowThem) {
  const struct {
    char32_t c;
    const char* shown;
  } cases[] = {
      {U'/', "'/'"},       {U'\t', "'\\t'"},      {U'\r', "'\\r'"},    {U'\n', "'\\n'"},
      {U'\0', "'\\0'"},    {U'\'', "'\\''"},      {U'\\', "'\\\\'"},   {U'"', "'\"'"},
      {0x7F, "'\\u{7f}'"}, {0x85, "'\\u{85}'"},   {0x1B, "'\\u{1b}'"}, {0x200B, "'\\u{200b}'"},
      {0xA0, "'\\u{a0}'"}, {0x301, "'\\u{301}'"}, {U'é', "'é'"},       {U' ', "' '"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_char(c.c), c.shown);
}

TEST(Text, QuotesTexts) {
  EXPECT_EQ(quote_text("Take \"1\".wav"), "\"Take \\\"1\\\".wav\"");
  EXPECT_EQ(quote_text("it's\ta\\b"), "\"it's\\ta\\\\b\"");
  // The combining accent U+0301 stays as it is after the "e" it sits on. The next case puts it
  // first, with nothing to sit on, and it is escaped.
  EXPECT_EQ(quote_text("e\xCC\x81\xC2\x85"), "\"e\xCC\x81\\u{85}\"");
  EXPECT_EQ(quote_text("\xCC\x81x"), "\"\\u{301}x\"");
  EXPECT_EQ(quote_text("a\xff"), "\"a\\xff\"");
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space("  My Song  "), "My Song");
  EXPECT_EQ(trim_white_space("\xE3\x80\x80\xC2\xA0\t\n Song\xE2\x80\xA8\xC2\x85"), "Song");
  EXPECT_EQ(trim_white_space(" \t "), "");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8BSong"), "\xE2\x80\x8BSong");  // zero width space isn't white space
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");
}

TEST(Text, ValidatesUtf8) {
  EXPECT_TRUE(is_valid_utf8("añ€🎸"));
  // In order: a lone continuation byte, a lead byte with nothing after it, two overlong forms, a
  // surrogate, a value above U+10FFFF and a byte that can't start a character.
  for (const char* bad :
       {"\x80", "\xC3", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF8"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
  EXPECT_EQ(count_utf8_chars("añ€🎸"), 4u);
  // "añ€🎸" is 1 + 2 + 3 + 4 bytes: a cut never splits a character.
  const std::pair<std::size_t, std::string_view> prefixes[] = {
      {0, ""}, {1, "a"}, {2, "a"}, {3, "añ"}, {5, "añ"}, {6, "añ€"}, {9, "añ€"}, {10, "añ€🎸"}, {99, "añ€🎸"}};
  // With 5 bytes, "a" and "ñ" use 3 and the euro sign would end at 6, so the cut falls back to 3.
  for (const auto& [bytes, prefix] : prefixes) EXPECT_EQ(utf8_prefix("añ€🎸", bytes), prefix) << bytes;
}

TEST(ForbiddenChars, AreExactlyTheNine) {
  int count = 0;
  // The count and the list below work together: nine hits in the range, and nine listed characters
  // that all hit, leave no room for another below U+3000.
  for (char32_t c = 0; c < 0x3000; ++c) count += is_forbidden_name_char(c);
  EXPECT_EQ(count, 9);
  for (char32_t c : std::u32string_view(U"/\\:*?\"<>|")) EXPECT_TRUE(is_forbidden_name_char(c));
}

}  // namespace
}  // namespace vantrel::base
