/*
 * Parses JSON text by recursive descent and converts the resulting values to C++ types. One cursor
 * moves through the text byte by byte with its line and column, and each parsing step starts where
 * the one before it stopped; the first failure goes straight up with its position in the message.
 * Values own their text, so the tree doesn't depend on the input after parsing. The typed readers
 * work on that tree later and take positions from its values, while a field lookup keeps pointers
 * into the record it was built from.
 */
#include "base/json_reader.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "base/text.hpp"

namespace vantrel::base::json {
namespace {

// One instance reads one text, as the cursor only moves forward and is not reset. peek and advance
// don't check for the end, so a caller must test at_end first or know from an earlier peek that a
// byte is there.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Value> document() {
    // Tested first to get a message of its own; otherwise these bytes would reach value and be
    // refused there in general terms.
    if (text_.starts_with("\xEF\xBB\xBF")) return fail_here("a byte order mark before the value");
    skip_space();
    Value v;
    if (auto s = value(v, 0); !s) return std::unexpected(std::move(s.error()));
    skip_space();
    if (pos_ < text_.size()) return fail_here("unexpected text after the value");
    return v;
  }

 private:
  std::unexpected<std::string> fail_here(std::string_view what) const { return fail_at(here(), what); }

  Position here() const { return Position{line_, column_}; }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  // Moves past one byte, counting lines and characters.
  void advance() {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and don't move the column: é is two
    // bytes, C3 A9, but one column.
    const auto b = static_cast<unsigned char>(text_[pos_++]);
    if (b == '\n') {
      ++line_;
      column_ = 1;
    } else if ((b & 0xC0) != 0x80) {
      ++column_;
    }
  }

  void skip_space() {
    while (!at_end()) {
      const char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      advance();
    }
  }

  // Where the text can't go on: its end, a byte that isn't UTF-8, or `what`.
  std::unexpected<std::string> unexpected(std::string_view what) const {
    if (at_end()) return fail_here("unexpected end of the text");
    // next_utf8 moves the index it is given, so it gets a copy and the cursor stays at the
    // reported place.
    std::size_t probe = pos_;
    if (!next_utf8(text_, probe)) return fail_here("invalid UTF-8");
    return fail_here(what);
  }

  // Chooses the reader from the first byte. depth counts the containers already open around this
  // value, so document passes 0 and an outermost array is read at depth 1.
  Status value(Value& out, std::size_t depth) {
    if (at_end()) return unexpected("expected a value");
    const Position start = here();
    Status status;
    switch (peek()) {
      case '{':
        status = object(out, depth + 1);
        break;
      case '[':
        status = array(out, depth + 1);
        break;
      case '"': {
        std::string text;
        status = string(text);
        out = Value::string(std::move(text));
        break;
      }
      case 't':
        status = literal("true");
        out = Value::boolean(true);
        break;
      case 'f':
        status = literal("false");
        out = Value::boolean(false);
        break;
      case 'n':
        status = literal("null");
        out = Value();
        break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          status = number(out);
        } else {
          return unexpected("expected a value");
        }
    }
    if (!status) return status;
    // The cases above replace the whole of out, position included, so the start can only be
    // recorded after them.
    out.set_position(start);
    return {};
  }

  // Stops after the word without looking at what follows: in nullx the word is accepted, and the x
  // is refused by the caller that reads on.
  Status literal(std::string_view word) {
    for (char c : word) {
      if (at_end() || peek() != c) return unexpected("expected a value");
      advance();
    }
    return {};
  }

  bool digit() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

  Status number(Value& out) {
    const std::size_t begin = pos_;
    if (peek() == '-') advance();
    if (!digit()) return unexpected("invalid number");
    // A leading zero ends the whole part. In 012 the number is 0, and the caller then meets the 1
    // where it expects a separator or the end.
    if (peek() == '0') {
      advance();
    } else {
      while (digit()) advance();
    }
    if (!at_end() && peek() == '.') {
      advance();
      if (!digit()) return unexpected("invalid number");
      while (digit()) advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (!digit()) return unexpected("invalid number");
      while (digit()) advance();
    }
    // The text is kept as written and converted only when a reader knows the target type, so long
    // integers lose no digits here.
    out = Value::number_text(std::string(text_.substr(begin, pos_ - begin)));
    return {};
  }

  Status hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      // The message can be empty because unexpected reports the end of the text before it would
      // use it.
      if (at_end()) return unexpected("");
      const char c = peek();
      std::uint32_t d = 0;
      if (c >= '0' && c <= '9') {
        d = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return unexpected("invalid \\u escape");
      }
      out = out * 16 + d;
      advance();
    }
    return {};
  }

  // After the backslash and the u of a \u escape: one character, or a
  // surrogate pair given as two escapes.
  Status unicode_escape(std::string& out, Position escape_start) {
    std::uint32_t first = 0;
    if (auto s = hex4(first); !s) return s;
    if (first >= 0xDC00 && first <= 0xDFFF) return fail_at(escape_start, "a lone surrogate in a \\u escape");
    if (first >= 0xD800 && first <= 0xDBFF) {
      // pos_ is at most the size of the text, where substr gives an empty view instead of
      // throwing, so a text that ends here is also refused as a lone surrogate.
      if (text_.substr(pos_, 2) != "\\u") return fail_at(escape_start, "a lone surrogate in a \\u escape");
      advance();
      advance();
      std::uint32_t second = 0;
      if (auto s = hex4(second); !s) return s;
      if (second < 0xDC00 || second > 0xDFFF)
        return fail_at(escape_start, "a lone surrogate in a \\u escape");
      first = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }
    append_utf8(out, static_cast<char32_t>(first));
    return {};
  }

  // Appends the decoded characters to out and leaves the cursor after the closing quote. The
  // caller must have seen the opening quote and passes an empty string.
  Status string(std::string& out) {
    advance();  // the opening quote
    while (true) {
      if (at_end()) return unexpected("");
      const auto b = static_cast<unsigned char>(peek());
      if (b == '"') {
        advance();
        return {};
      }
      if (b < 0x20) return fail_here("a control character in a string");
      if (b == '\\') {
        // An unknown escape letter or a lone surrogate is reported at the backslash, so its place
        // is taken before the cursor moves on.
        const Position escape_start = here();
        advance();
        if (at_end()) return unexpected("");
        const char c = peek();
        advance();
        switch (c) {
          case '"':
          case '\\':
          case '/':
            out.push_back(c);
            break;
          case 'b':
            out.push_back('\b');
            break;
          case 'f':
            out.push_back('\f');
            break;
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'u':
            if (auto s = unicode_escape(out, escape_start); !s) return s;
            break;
          default:
            return fail_at(escape_start, "an invalid escape in a string");
        }
        continue;
      }
      if (b < 0x80) {
        out.push_back(static_cast<char>(b));
        advance();
        continue;
      }
      std::size_t next = pos_;
      if (!next_utf8(text_, next)) return fail_here("invalid UTF-8");
      // The bytes are copied unchanged, then passed one at a time so that advance counts them as a
      // single column.
      out.append(text_.substr(pos_, next - pos_));
      while (pos_ < next) advance();
    }
  }

  Status array(Value& out, std::size_t depth) {
    // depth includes this array. The limit bounds the recursion through value, array and object,
    // and with it the stack that a text can use up.
    if (depth > max_depth) return fail_here("nesting deeper than 128 arrays and objects");
    advance();  // [
    std::vector<Value> items;
    skip_space();
    // Only an empty array may close here. After a comma the loop goes back to value, which refuses
    // a bracket, so [1,] fails.
    if (!at_end() && peek() == ']') {
      advance();
      out = Value::array(std::move(items));
      return {};
    }
    while (true) {
      skip_space();
      Value item;
      if (auto s = value(item, depth); !s) return s;
      items.push_back(std::move(item));
      skip_space();
      if (at_end()) return unexpected("");
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == ']') {
        advance();
        out = Value::array(std::move(items));
        return {};
      }
      return unexpected("expected ',' or ']'");
    }
  }

  Status object(Value& out, std::size_t depth) {
    if (depth > max_depth) return fail_here("nesting deeper than 128 arrays and objects");
    advance();  // {
    std::vector<Member> members;
    skip_space();
    if (!at_end() && peek() == '}') {
      advance();
      out = Value::object(std::move(members));
      return {};
    }
    while (true) {
      skip_space();
      // This also refuses a trailing comma: in {"a":1,} the brace stands where a key must begin.
      if (at_end() || peek() != '"') return unexpected("expected a key in double quotes");
      Member member;
      member.key_position = here();
      if (auto s = string(member.key); !s) return s;
      skip_space();
      if (at_end() || peek() != ':') return unexpected("expected ':'");
      advance();
      skip_space();
      if (auto s = value(member.value, depth); !s) return s;
      // Repeated keys are all kept, in order; Fields::of refuses them later for the keys it knows.
      members.push_back(std::move(member));
      skip_space();
      if (at_end()) return unexpected("");
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == '}') {
        advance();
        out = Value::object(std::move(members));
        return {};
      }
      return unexpected("expected ',' or '}'");
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 1;
};

// Judges how the number is written, not its value: 1.0 and 1e2 are refused although both are
// whole.
Status expect_integer(const Value& v) {
  if (!v.is_number()) return fail_at(v.position(), "expected an integer");
  if (!v.is_integer()) return fail_at(v.position(), "expected an integer without a fraction or an exponent");
  return {};
}

Status out_of_range(const Value& v) { return fail_at(v.position(), "number out of range"); }

template <typename Int>
Status read_integer(const Value& v, Int& out) {
  if (auto s = expect_integer(v); !s) return s;
  const std::string& text = v.text();
  // from_chars takes no minus sign for unsigned types, so -0 needs its own case. Other negative
  // numbers fail below for those types and are reported as out of range.
  if (text == "-0") {
    out = 0;
    return {};
  }
  // Parsed into a local so that out keeps its old value on failure.
  Int value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return out_of_range(v);
  out = value;
  return {};
}

// Whether a number's magnitude is at least 1, from its text: the decimal
// exponent of its first significant digit is not negative.
bool at_least_one(const std::string& text) {
  std::size_t i = text.front() == '-' ? 1 : 0;
  long exponent = 0;
  const auto e = text.find_first_of("eE");
  if (e != std::string::npos) {
    const char* first = text.data() + e + 1;
    // The plus sign has to be skipped, as from_chars accepts only a minus.
    if (*first == '+') ++first;
    // An exponent too long for a long is huge either way; clamp it.
    const auto result = std::from_chars(first, text.data() + text.size(), exponent);
    if (result.ec == std::errc::result_out_of_range) exponent = *first == '-' ? -1'000'000 : 1'000'000;
  }
  const std::string_view mantissa(text.data() + i, (e == std::string::npos ? text.size() : e) - i);
  const auto point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  long first_digit = 0;  // decimal exponent of the first non-zero digit
  const auto nonzero = whole.find_first_not_of('0');
  if (nonzero != std::string_view::npos) {
    first_digit = static_cast<long>(whole.size() - nonzero) - 1;
  } else if (point != std::string_view::npos) {
    const std::string_view fraction = mantissa.substr(point + 1);
    const auto f = fraction.find_first_not_of('0');
    if (f == std::string_view::npos) return false;  // zero
    first_digit = -static_cast<long>(f) - 1;
  } else {
    return false;  // zero
  }
  // For 0.05e3 the first non-zero digit of the fraction is at index 1, which gives -2; adding the
  // exponent 3 gives 1, so the number (50) is at least one.
  return first_digit + exponent >= 0;
}

template <typename F>
Status read_float(const Value& v, F& out) {
  if (!v.is_number()) return fail_at(v.position(), "expected a number");
  const std::string& text = v.text();
  F value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars gives this same error for too large and too small and leaves value unchanged, so
  // the text has to tell them apart. Numbers near 1 fit both widths, so one that doesn't fit is
  // too large if its magnitude is 1 or more: for a double, 1e400 is refused and 1e-400 becomes
  // zero.
  if (result.ec == std::errc::result_out_of_range) {
    // Too large for the field refuses the record: it would turn into an
    // infinity, which can't be written back. Too small becomes zero.
    if (at_least_one(text)) return out_of_range(v);
    out = text.front() == '-' ? -F(0) : F(0);
    return {};
  }
  if (result.ec != std::errc() || !std::isfinite(value)) return out_of_range(v);
  out = value;
  return {};
}

}  // namespace

Result<Value> parse(std::string_view text) { return Parser(text).document(); }

std::unexpected<std::string> fail_at(Position at, std::string_view what) {
  if (at.line == 0) return fail(std::string(what));
  return fail(fmt::format("{} at line {} column {}", what, at.line, at.column));
}

Status read_value(const Value& v, bool& out) {
  if (!v.is_bool()) return fail_at(v.position(), "expected true or false");
  out = v.as_bool();
  return {};
}

Status read_value(const Value& v, std::string& out) {
  if (!v.is_string()) return fail_at(v.position(), "expected a string");
  out = v.text();
  return {};
}

Status read_value(const Value& v, std::uint32_t& out) { return read_integer(v, out); }
Status read_value(const Value& v, std::uint64_t& out) { return read_integer(v, out); }
Status read_value(const Value& v, std::int64_t& out) { return read_integer(v, out); }
Status read_value(const Value& v, float& out) { return read_float(v, out); }
Status read_value(const Value& v, double& out) { return read_float(v, out); }

Status read_value(const Value& v, Value& out) {
  out = v;
  return {};
}

// found_ gets one slot per key, null until a value turns up for it. The slots point into record
// without copying, so record must outlive the result and stay unchanged.
Result<Fields> Fields::of(const Value& record, std::span<const std::string_view> keys, Form form) {
  Fields fields;
  fields.record_ = &record;
  fields.keys_ = keys;
  fields.found_.assign(keys.size(), nullptr);
  if (record.is_object()) {
    for (const Member& member : record.members()) {
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (member.key != keys[i]) continue;
        // The refusal points at the second of the two keys. Unknown keys don't reach this test, so
        // they may repeat.
        if (fields.found_[i]) {
          return fail_at(member.key_position, fmt::format("duplicate field {}", quote_text(member.key)));
        }
        fields.found_[i] = &member.value;
        break;
      }
    }
    return fields;
  }
  if (record.is_array() && form == Form::object_or_array) {
    const auto& items = record.items();
    // This must come before the loop below, which would otherwise write past the end of found_.
    // The place given is that of the first value too many: with 3 keys and 5 values, items[3].
    if (items.size() > keys.size()) {
      return fail_at(items[keys.size()].position(),
                     fmt::format("more values than the record's {} fields", keys.size()));
    }
    // A shorter array leaves the last slots null, just like keys missing from an object. A JSON
    // null does fill its slot, so it counts as present and goes to the field's reader.
    for (std::size_t i = 0; i < items.size(); ++i) fields.found_[i] = &items[i];
    return fields;
  }
  return fail_at(record.position(),
                 form == Form::object_only ? "expected an object" : "expected an object or an array");
}

// An absent field has no place of its own, so the message gives the start of the record.
Status Fields::missing(std::size_t index) const {
  return fail_at(record_->position(), fmt::format("missing field {}", quote_text(keys_[index])));
}

}  // namespace vantrel::base::json
