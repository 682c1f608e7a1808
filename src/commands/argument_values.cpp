/*
 * Converts parsed JSON values into plain C++ values, answering success or one finished message.
 * Scalar reads check the JSON type first and write the output only after the checks pass. Integer
 * reads, float reads and the text quoted in messages share one classification of numbers, so what
 * is refused and what is reported agree. Records and single-word choices view object members
 * through the same sorted list, in which the last of several repeated keys counts. A record's
 * fields are read through a callback, whose message is passed on unchanged.
 */
#include "commands/argument_values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <variant>

#include "base/float_text.hpp"
#include "base/text.hpp"

namespace vantrel::commands {
namespace {

using base::fail;

// A number as the page's parsed JSON holds it: an integer when it was
// written without fraction or exponent (kept as its text past 64 bits), else
// a float.
struct Negative {
  std::int64_t value;
};
struct Positive {
  std::uint64_t value;
};
// The view points into the text of the Value it was made from, so it must not outlive that Value.
struct Wide {
  std::string_view digits;  // as written, which for a JSON integer is its plain decimal form
};
using Number = std::variant<Negative, Positive, Wide, double>;

// Expects a number. Text with a minus sign is tried as signed 64 bits, other integer text as
// unsigned 64 bits: 18446744073709551615 is still Positive, while 18446744073709551616 no longer
// fits and becomes Wide. Text such as 1.0 or 1e3 goes to strtod, even though its value is whole.
Number number_of(const Value& v) {
  const std::string& text = v.text();
  if (v.is_integer()) {
    if (text.starts_with('-')) {
      std::int64_t value = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error == std::errc() && end == text.data() + text.size()) {
        // "-0" parses to 0 and becomes Positive, so a Negative is below zero without exception and
        // an unsigned read can refuse it without looking at its value.
        if (value >= 0) return Positive{static_cast<std::uint64_t>(value)};
        return Negative{value};
      }
    } else {
      std::uint64_t value = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error == std::errc() && end == text.data() + text.size()) return Positive{value};
    }
    return Wide{text};
  }
  return std::strtod(text.c_str(), nullptr);
}

// Drops the plus sign of an exponent, so "1e+20" is shown as "1e20".
std::string float_found(double value) {
  std::string text = base::f64_json_text(value);
  if (const auto plus = text.find("e+"); plus != std::string::npos) text.erase(plus + 1, 1);
  return text;
}

// The integer of `v` when it lies in [low, high]; the message otherwise.
template <typename T>
base::Status read_integer(const Value& v, T& out, std::string_view wanted) {
  // Another JSON type or a fraction, even 1.0, is a wrong type; an integer that T can't hold is a
  // wrong value. Read as 32-bit unsigned, both -1 and 4294967296 give "invalid value".
  if (!v.is_number()) return fail(invalid_type(v, wanted));
  const Number n = number_of(v);
  if (std::holds_alternative<double>(n)) return fail(invalid_type(v, wanted));
  if (std::holds_alternative<Wide>(n)) return fail(invalid_value(v, wanted));
  if (const auto* neg = std::get_if<Negative>(&n)) {
    if constexpr (std::is_signed_v<T>) {
      // A negative number can't exceed T's maximum, so the lower bound is the only one to test.
      if (neg->value >= std::numeric_limits<T>::min()) {
        out = static_cast<T>(neg->value);
        return {};
      }
    }
    return fail(invalid_value(v, wanted));
  }
  const std::uint64_t value = std::get<Positive>(n).value;
  // T's maximum is never negative, so the cast keeps its value and the comparison stays unsigned.
  // For a 32-bit signed T, 2147483647 passes and 2147483648 is refused.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
    return fail(invalid_value(v, wanted));
  out = static_cast<T>(value);
  return {};
}

// Callers check first that the value is a number. Integers are accepted here, so 3 reads as 3.0,
// although an integer read refuses 3.0.
double float_of(const Value& v) {
  const Number n = number_of(v);
  if (const auto* neg = std::get_if<Negative>(&n)) return static_cast<double>(neg->value);
  if (const auto* pos = std::get_if<Positive>(&n)) return static_cast<double>(pos->value);
  if (const auto* fraction = std::get_if<double>(&n)) return *fraction;
  return std::strtod(v.text().c_str(), nullptr);  // an integer past 64 bits
}

// Gives `a` for one word, `a` or `b` for two, and one of `a`, `b`, `c` for three.
std::string choices_text(std::span<const std::string_view> words) {
  const auto quoted = [](std::string_view w) { return "`" + std::string(w) + "`"; };
  if (words.size() == 1) return quoted(words[0]);
  if (words.size() == 2) return quoted(words[0]) + " or " + quoted(words[1]);
  std::string text = "one of ";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ", ";
    text += quoted(words[i]);
  }
  return text;
}

}  // namespace

std::string found_text(const Value& v) {
  switch (v.type()) {
    case Value::Type::null:
      return "null";
    case Value::Type::boolean:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Type::number: {
      const Number n = number_of(v);
      if (const auto* neg = std::get_if<Negative>(&n)) return "integer `" + std::to_string(neg->value) + "`";
      if (const auto* pos = std::get_if<Positive>(&n)) return "integer `" + std::to_string(pos->value) + "`";
      if (const auto* wide = std::get_if<Wide>(&n)) return "integer `" + std::string(wide->digits) + "`";
      return "floating point `" + float_found(std::get<double>(n)) + "`";
    }
    case Value::Type::string:
      return "string " + base::quote_text(v.text());
    case Value::Type::array:
      return "sequence";
    case Value::Type::object:
      return "map";
  }
  return "null";
}

std::string invalid_type(const Value& v, std::string_view wanted) {
  return "invalid type: " + found_text(v) + ", expected " + std::string(wanted);
}

std::string invalid_value(const Value& v, std::string_view wanted) {
  return "invalid value: " + found_text(v) + ", expected " + std::string(wanted);
}

base::Status from_value(const Value& v, bool& out) {
  if (!v.is_bool()) return fail(invalid_type(v, "a boolean"));
  out = v.as_bool();
  return {};
}

base::Status from_value(const Value& v, std::string& out) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  out = v.text();
  return {};
}

// The word passed along appears only in the message; the accepted range comes from the type of
// `out`.
base::Status from_value(const Value& v, std::uint32_t& out) { return read_integer(v, out, "u32"); }
base::Status from_value(const Value& v, std::int32_t& out) { return read_integer(v, out, "i32"); }
base::Status from_value(const Value& v, std::uint64_t& out) { return read_integer(v, out, "usize"); }
base::Status from_value(const Value& v, std::int64_t& out) { return read_integer(v, out, "i64"); }

base::Status from_value(const Value& v, float& out) {
  if (!v.is_number()) return fail(invalid_type(v, "f32"));
  out = static_cast<float>(float_of(v));
  return {};
}

base::Status from_value(const Value& v, double& out) {
  if (!v.is_number()) return fail(invalid_type(v, "f64"));
  out = float_of(v);
  return {};
}

// Takes a value of any type as it is, for fields whose content is interpreted later or not at all.
base::Status from_value(const Value& v, Value& out) {
  out = v;
  return {};
}

// The pointers lead into `object`, which must stay alive and unchanged while they are used.
// Members b:1, a:2, b:3 come back as a:2, b:3.
std::vector<const base::json::Member*> sorted_members(const Value& object) {
  std::vector<const base::json::Member*> members;
  members.reserve(object.members().size());
  for (const auto& member : object.members()) members.push_back(&member);
  // Ties keep their order in the object (the members are contiguous, so their
  // addresses rank them), so that of repeated keys the last one stays last;
  // then each key once.
  std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
    return a->key != b->key ? a->key < b->key : std::less<>{}(a, b);
  });
  std::vector<const base::json::Member*> unique;
  unique.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Equal keys are neighbours after the sort, so skipping an entry whose successor has the same
    // key leaves the last one written.
    if (i + 1 < members.size() && members[i + 1]->key == members[i]->key) continue;
    unique.push_back(members[i]);
  }
  return unique;
}

// `read_field` gets an index into `spec.fields`, so its cases must follow that order. Fields read
// before a failure have already been handed to the callback, so the target may be partly filled
// when a message comes back.
base::Status read_record(const Value& v, const RecordSpec& spec,
                         const std::function<base::Status(std::size_t, const Value&)>& read_field,
                         const std::function<base::Status(const std::string&, const Value&)>& other_key) {
  const auto& fields = spec.fields;
  if (v.is_object()) {
    std::vector<bool> met(fields.size(), false);
    // Members are read in key order, not in written or spec order, which decides the message shown
    // when several are bad. An overridden repeat is never read, so its content can't cause an
    // error.
    for (const auto* member : sorted_members(v)) {
      const auto it = std::find_if(fields.begin(), fields.end(),
                                   [&](const FieldSpec& f) { return f.key == member->key; });
      if (it == fields.end()) {
        // Without a handler, an unknown key is ignored.
        if (other_key) {
          if (auto s = other_key(member->key, member->value); !s) return s;
        }
        continue;
      }
      const auto index = static_cast<std::size_t>(it - fields.begin());
      if (auto s = read_field(index, member->value); !s) return s;
      met[index] = true;
    }
    // Runs after the members are read, so a bad value is reported before a missing field. An
    // absent field that isn't required causes no callback, and its target keeps what it held.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!met[i] && fields[i].need == Need::required)
        return fail("missing field `" + std::string(fields[i].key) + "`");
    }
    return {};
  }
  if (v.is_array() && spec.array_form) {
    const auto& items = v.items();
    // Elements match fields by position. With three fields, the second required, and one element
    // given, the loop stops at i = 1 with "invalid length 1".
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < items.size()) {
        if (auto s = read_field(i, items[i]); !s) return s;
      } else if (fields[i].need == Need::required) {
        return fail("invalid length " + std::to_string(i) + ", expected " + std::string(spec.name) +
                    " with " + std::to_string(fields.size()) + " elements");
      }
    }
    // Surplus elements are refused only after the known fields have been read, so a bad field is
    // reported first.
    if (items.size() > fields.size()) {
      return fail("invalid length " + std::to_string(items.size()) + ", expected fewer elements in array");
    }
    return {};
  }
  return fail(invalid_type(v, spec.name));
}

// Accepts "word" or {"word": null} and answers the index in `words`, which callers map to their
// own choice. The comparison is exact, including case.
base::Result<std::size_t> read_word(const Value& v, std::span<const std::string_view> words) {
  const auto word_index = [&](const std::string& word) -> base::Result<std::size_t> {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == word) return i;
    }
    return fail("unknown variant `" + word + "`, expected " + choices_text(words));
  };
  if (v.is_string()) return word_index(v.text());
  if (v.is_object()) {
    const auto members = sorted_members(v);
    // Repeats are already merged, so an object that writes one key twice still counts as a single
    // key.
    if (members.size() != 1) return fail(invalid_value(v, "map with a single key"));
    auto index = word_index(members.front()->key);
    if (!index) return index;
    // Tested after the word, so an unknown word is reported even when its value isn't null either.
    if (!members.front()->value.is_null()) return fail(invalid_type(members.front()->value, "unit"));
    return index;
  }
  return fail(invalid_type(v, "string or map"));
}

}  // namespace vantrel::commands
