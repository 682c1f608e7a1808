/*
 * Turns floats and doubles into decimal text by splitting a finite value once into sign, digits
 * and a decimal exponent, then laying those pieces out. The JSON functions choose between plain
 * and exponent notation from that exponent, while the message functions use plain notation for
 * every finite value. Both paths deal with NaN and the infinities before asking for digits,
 * because the digit step relies on finding an exponent in the text.
 */
#include "base/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace vantrel::base {
namespace {

// The shortest round-trip digits of a finite value and the decimal exponent
// of the first one.
struct Digits {
  bool negative = false;
  std::string digits;  // no leading zeros, except the single "0" of zero
  int exponent = 0;
};

template <typename F>
Digits shortest_digits(F value) {
  // The shortest scientific form of a double takes at most 24 characters, so the conversion can't
  // run out of room.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  Digits out;
  if (text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  std::string_view exponent = text.substr(e + 1);
  // from_chars accepts no leading plus sign.
  if (exponent.front() == '+') exponent.remove_prefix(1);
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), out.exponent);
  return out;
}

// The exponent gives the place of the first digit. 0.004 is digits 4 and exponent -3, so two zeros
// follow the point; 500 is 5 and 2, so two zeros fill up the whole part; 19.5 is 195 and 1, so the
// point goes after two digits.
void append_plain(std::string& out, const Digits& d, bool point_on_whole) {
  if (d.negative) out.push_back('-');
  const int count = static_cast<int>(d.digits.size());
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
  } else if (count <= d.exponent + 1) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.exponent + 1 - count), '0');
    if (point_on_whole) out += ".0";
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.exponent + 1));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(d.exponent + 1));
  }
}

void append_exponent_form(std::string& out, const Digits& d) {
  if (d.negative) out.push_back('-');
  out.push_back(d.digits.front());
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  out.push_back('e');
  out.push_back(d.exponent < 0 ? '-' : '+');
  out += std::to_string(std::abs(d.exponent));
}

template <typename F>
void append_json(std::string& out, F value, int lowest, int highest) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  const Digits d = shortest_digits(value);
  if (d.exponent >= lowest && d.exponent <= highest) {
    append_plain(out, d, true);
  } else {
    append_exponent_form(out, d);
  }
}

template <typename F>
std::string display(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  append_plain(out, shortest_digits(value), false);
  return out;
}

}  // namespace

void append_f32_json_text(std::string& out, float value) { append_json(out, value, -6, 12); }
void append_f64_json_text(std::string& out, double value) { append_json(out, value, -5, 15); }

std::string f32_json_text(float value) {
  std::string out;
  append_f32_json_text(out, value);
  return out;
}

std::string f64_json_text(double value) {
  std::string out;
  append_f64_json_text(out, value);
  return out;
}

std::string f32_display_text(float value) { return display(value); }
std::string f64_display_text(double value) { return display(value); }

}  // namespace vantrel::base
