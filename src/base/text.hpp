#pragma once
// Text helpers: UTF-8 decoding and validation, Unicode white-space trimming,
// and the quoted forms in which messages show a character or a text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::base {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The character that starts at `pos`, moving `pos` past it; nothing (and `pos`
// unchanged) where no well-formed sequence starts.
std::optional<char32_t> next_utf8(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t c);

// The text with every byte sequence that isn't well-formed UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Characters (Unicode scalar values) in well-formed UTF-8.
std::size_t count_utf8_chars(std::string_view text);

// The longest start of the text of at most `max_bytes` bytes that does not
// end inside a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// The characters no name that becomes a file may hold: the control
// characters (codes 0 to 31 and 127 to 159), and the nine characters
// / \ : * ? " < > | that file systems elsewhere refuse, kept out so a file
// made here can be carried to any system.
bool is_control_char(char32_t c);
bool is_forbidden_name_char(char32_t c);

// Whether two texts are equal byte for byte once ASCII letters are lower-cased.
bool ascii_iequals(std::string_view a, std::string_view b);

// The text without Unicode white space (the White_Space property) at either
// end. Trimming stops at bytes that aren't well-formed UTF-8.
std::string_view trim_white_space(std::string_view text);

// A character as messages show it: in single quotes, with a backslash before
// a single quote or a backslash, \t \r \n \0, and \u{hex} (lower case) for
// the other characters that can't be shown ('\u{7f}', '\u{85}').
std::string quote_char(char32_t c);

// A text as messages show it: in double quotes, with a backslash before a
// double quote or a backslash and the same escapes as quote_char; a byte that
// isn't well-formed UTF-8 shows as \x and two hex digits.
std::string quote_text(std::string_view text);

}  // namespace vantrel::base
