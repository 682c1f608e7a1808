#pragma once
// The strict JSON reader. `parse` turns a whole text into a Value tree that
// knows where each value stands; record readers then take their fields from
// it with `Fields` and the `read_value` overloads, so every refusal names its
// place: "{what} at line {line} column {column}".
//
// A record reader looks like this:
//
//   Status read_value(const json::Value& v, Section& out) {
//     static constexpr std::string_view keys[] = {"first", "last", "label"};
//     auto fields = json::Fields::of(v, keys);
//     if (!fields) return fail(fields.error());
//     if (auto s = fields->require(0, out.first); !s) return s;
//     if (auto s = fields->require(1, out.last); !s) return s;
//     return fields->require(2, out.label);
//   }
//
// Declare such overloads in the record's own namespace; `Fields::read`,
// `Fields::require` and the list and optional overloads below find them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"
#include "base/result.hpp"

namespace vantrel::base::json {

// Arrays and objects may nest this deep, no deeper.
inline constexpr std::size_t max_depth = 128;

// Reads one whole JSON text: well-formed UTF-8, no byte order mark, one value
// with only JSON white space around it, nesting at most max_depth.
Result<Value> parse(std::string_view text);

// A refusal at a place: "{what} at line {line} column {column}"; values built
// in code (line 0) give just "{what}".
std::unexpected<std::string> fail_at(Position at, std::string_view what);

// Typed reads of one value. Integers refuse fractions, exponents and values
// beyond their type; floats take any number, integers included, as the
// nearest value of their width, and refuse numbers too large for it; null is
// refused everywhere except as an absent optional.
Status read_value(const Value& v, bool& out);
Status read_value(const Value& v, std::string& out);
Status read_value(const Value& v, std::uint32_t& out);
Status read_value(const Value& v, std::uint64_t& out);
Status read_value(const Value& v, std::int64_t& out);
Status read_value(const Value& v, float& out);
Status read_value(const Value& v, double& out);
Status read_value(const Value& v, Value& out);  // any value, kept as it is

// null reads as absent.
template <typename T>
Status read_value(const Value& v, std::optional<T>& out);
// An array, each element by its own reader.
template <typename T>
Status read_value(const Value& v, std::vector<T>& out);

// The forms a record may take.
enum class Form : std::uint8_t {
  object_or_array,  // an object, or an array of the values in declared order
  object_only,
};

// The fields of one record, found by key in an object (keys matched exactly;
// unknown keys skipped; a known key given twice refused) or by position in an
// array (more values than fields refused; values left off the end absent).
class Fields {
 public:
  // `keys`: the record's keys in declared order; the span must outlive this.
  static Result<Fields> of(const Value& record, std::span<const std::string_view> keys,
                           Form form = Form::object_or_array);

  // The value of field `index`, or nullptr when it is absent.
  const Value* find(std::size_t index) const { return found_[index]; }

  // An absent field leaves `out` as it is (its default).
  template <typename T>
  Status read(std::size_t index, T& out) const;
  // An absent field refuses the record: "missing field \"{key}\"".
  template <typename T>
  Status require(std::size_t index, T& out) const;

 private:
  Status missing(std::size_t index) const;

  const Value* record_ = nullptr;
  std::span<const std::string_view> keys_;
  std::vector<const Value*> found_;
};

// Implementation.

template <typename T>
Status read_value(const Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto s = read_value(v, value); !s) return s;
  out = std::move(value);
  return {};
}

template <typename T>
Status read_value(const Value& v, std::vector<T>& out) {
  if (!v.is_array()) return fail_at(v.position(), "expected an array");
  out.clear();
  out.reserve(v.items().size());
  for (const Value& item : v.items()) {
    T value{};
    if (auto s = read_value(item, value); !s) return s;
    out.push_back(std::move(value));
  }
  return {};
}

template <typename T>
Status Fields::read(std::size_t index, T& out) const {
  if (const Value* v = found_[index]) return read_value(*v, out);
  return {};
}

template <typename T>
Status Fields::require(std::size_t index, T& out) const {
  if (const Value* v = found_[index]) return read_value(*v, out);
  return missing(index);
}

}  // namespace vantrel::base::json
