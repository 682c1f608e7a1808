/*
 * Builds JSON values and compares them. Each factory starts from a null value and sets the type
 * and the content that belongs to it, leaving the other fields at their defaults. Numbers are
 * stored as text with a flag that tells integers from fractions, and comparison uses that flag to
 * choose between comparing text and comparing 64-bit values.
 */
#include "base/json_value.hpp"

#include <charconv>
#include <cmath>
#include <utility>

#include "base/float_text.hpp"

namespace vantrel::base::json {
namespace {

// A fraction's value for comparison; numbers beyond the 64-bit range count as
// an infinity of their sign, those too small for it as zero.
double fraction_value(const std::string& text) {
  double out = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
  if (result.ec == std::errc::result_out_of_range) {
    const bool negative = !text.empty() && text.front() == '-';
    const auto e = text.find_first_of("eE");
    const bool huge = e != std::string::npos && text.find('-', e) == std::string::npos;
    if (huge) return negative ? -HUGE_VAL : HUGE_VAL;
    return negative ? -0.0 : 0.0;
  }
  return out;
}

// Comparing text is enough because a JSON integer has no plus sign or leading zeros, so only zero
// has two spellings, 0 and -0. Integers too long for 64 bits are compared exactly as well.
bool same_integer(const std::string& a, const std::string& b) {
  auto canonical = [](const std::string& t) {
    return t == "-0" ? std::string_view("0") : std::string_view(t);
  };
  return canonical(a) == canonical(b);
}

}  // namespace

Value Value::boolean(bool on) {
  Value v;
  v.type_ = Type::boolean;
  v.flag_ = on;
  return v;
}

Value Value::string(std::string text) {
  Value v;
  v.type_ = Type::string;
  v.text_ = std::move(text);
  return v;
}

Value Value::integer(std::int64_t number) {
  Value v;
  v.type_ = Type::number;
  v.flag_ = true;
  v.text_ = std::to_string(number);
  return v;
}

Value Value::unsigned_integer(std::uint64_t number) {
  Value v;
  v.type_ = Type::number;
  v.flag_ = true;
  v.text_ = std::to_string(number);
  return v;
}

Value Value::fraction(double number) {
  if (!std::isfinite(number)) return Value();
  Value v;
  v.type_ = Type::number;
  v.flag_ = false;
  // This text has a point or an exponent, as in 100.0 or 1e+16, so number_text sets the same flag
  // when it is read back.
  v.text_ = f64_json_text(number);
  return v;
}

Value Value::number_text(std::string text) {
  Value v;
  v.type_ = Type::number;
  // The flag has to be worked out before text is moved away.
  v.flag_ = text.find_first_of(".eE") == std::string::npos;
  v.text_ = std::move(text);
  return v;
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.type_ = Type::array;
  v.items_ = std::move(items);
  return v;
}

Value Value::object(std::vector<Member> members) {
  Value v;
  v.type_ = Type::object;
  v.members_ = std::move(members);
  return v;
}

bool operator==(const Value& a, const Value& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case Value::Type::null:
      return true;
    case Value::Type::boolean:
      return a.flag_ == b.flag_;
    case Value::Type::number:
      // So 1 and 1.0 differ, while 1.0 and 1e0 are equal.
      if (a.flag_ != b.flag_) return false;
      return a.flag_ ? same_integer(a.text_, b.text_) : fraction_value(a.text_) == fraction_value(b.text_);
    case Value::Type::string:
      return a.text_ == b.text_;
    case Value::Type::array:
      return a.items_ == b.items_;
    case Value::Type::object:
      return a.members_ == b.members_;
  }
  return false;
}

}  // namespace vantrel::base::json
