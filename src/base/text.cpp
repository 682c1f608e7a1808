/*
 * Decodes, encodes, measures, trims and quotes UTF-8 text, with ICU supplying the character
 * properties. Most of the work rests on next_utf8, which reads one strictly checked character and
 * moves the position only on success. Its callers therefore decide what a bad byte means:
 * validation fails, lossy conversion substitutes a replacement character, quoting prints the byte
 * in hex and trimming stops. Quoting sends each decoded character through append_escaped, which
 * falls back to append_utf8 for those that can be shown as they are.
 */
#include "base/text.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

namespace vantrel::base {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Characters that would not show as themselves: controls, format characters,
// surrogates, private use, unassigned code points and separators other than
// the plain space.
bool is_hidden(char32_t c) {
  // The plain space is itself a space separator, so it has to leave before the switch.
  if (c == U' ') return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

bool is_grapheme_extender(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
}

// One character inside quotes; `quote` is the quote mark that gets a backslash.
void append_escaped(std::string& out, char32_t c, char32_t quote, bool escape_extender) {
  switch (c) {
    case U'\t':
      out += "\\t";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\0':
      out += "\\0";
      return;
    case U'\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  // Only the mark in use is escaped: an apostrophe inside double quotes stays bare.
  if (c == quote) {
    out.push_back('\\');
    out.push_back(static_cast<char>(c));
    return;
  }
  if (is_hidden(c) || (escape_extender && is_grapheme_extender(c))) {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    return;
  }
  append_utf8(out, c);
}

}  // namespace

// Answers nullopt both at the end of the text and on a malformed sequence, so callers test the
// position first to tell them apart.
std::optional<char32_t> next_utf8(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t length = 0;
  char32_t c = 0;
  // The smallest value that needs this length. It rejects overlong forms: C0 AF decodes to 0x2F,
  // below 0x80.
  char32_t lowest = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, c = b0 & 0x1F, lowest = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, c = b0 & 0x0F, lowest = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, c = b0 & 0x07, lowest = 0x10000;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text fails before any missing byte is read.
  if (text.size() - pos < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(b)) return std::nullopt;
    // Each byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  pos += length;
  return c;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!next_utf8(text, pos)) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (const auto c = next_utf8(bytes, pos)) {
      append_utf8(out, *c);
    } else {
      append_utf8(out, U'\uFFFD');
      // Moves on by one byte only, so a cut-off E2 82 gives two replacement characters and a valid
      // character after bad bytes is still found.
      ++pos;
    }
  }
  return out;
}

// Picks the shortest form by range but does not check the value; the caller must pass a valid code
// point, not a surrogate.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t count_utf8_chars(std::string_view text) {
  std::size_t count = 0;
  for (char b : text) {
    // Counts the bytes that start a character, which equals the character count only when the text
    // is valid UTF-8.
    if (!is_continuation(static_cast<unsigned char>(b))) ++count;
  }
  return count;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Index max_bytes exists because the text is longer. If the cut falls inside a character it
  // backs up to that character's start: "aé" is three bytes, and a limit of 2 leaves "a".
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) --end;
  return text.substr(0, end);
}

bool is_control_char(char32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

bool is_forbidden_name_char(char32_t c) {
  switch (c) {
    case U'/':
    case U'\\':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
      return true;
    default:
      return false;
  }
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Folds A to Z only and ignores the locale, so "É" and "é" stay different.
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    // Decodes from a copy, so begin moves only past characters known to be white space.
    std::size_t next = begin;
    const auto c = next_utf8(text, next);
    if (!c || !u_isUWhiteSpace(static_cast<UChar32>(*c))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    std::size_t next = start;
    const auto c = next_utf8(text, next);
    // The decoded character must reach exactly to the end. In a blank followed by a stray 0x80,
    // the step back lands on the blank, which ends one byte early, so nothing is trimmed.
    if (!c || next != end || !u_isUWhiteSpace(static_cast<UChar32>(*c))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string quote_char(char32_t c) {
  std::string out = "'";
  // A combining mark would attach itself to the opening quote, so it is escaped here.
  append_escaped(out, c, U'\'', true);
  out.push_back('\'');
  return out;
}

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Taken before next_utf8 moves the position. Only the first character touches the opening
    // quote; later combining marks join the text before them and stay readable.
    const bool first = pos == 0;
    if (const auto c = next_utf8(text, pos)) {
      append_escaped(out, *c, U'"', first);
    } else {
      // A byte that does not decode is shown alone, such as \xff, and reading resumes at the next
      // one.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[pos]));
      ++pos;
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace vantrel::base
