#pragma once
// Reading command arguments from the page's parsed JSON. Integers are numbers
// written without a fraction or exponent (3.0 is no integer); floats take any
// number; null is a value only where one is optional. Every refusal is one
// message in the reader's own words, with no place in a text:
//   "invalid type: {found}, expected {wanted}"
//   "invalid value: {found}, expected {wanted}"
//   "missing field `{key}`"
//   "invalid length {n}, expected {wanted}"
//   "unknown variant `{word}`, expected {choices}"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"
#include "base/result.hpp"

namespace vantrel::commands {

using base::json::Value;

// How a message names a value it met: "null", "boolean `true`",
// "integer `-3`", "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string found_text(const Value& v);
std::string invalid_type(const Value& v, std::string_view wanted);
std::string invalid_value(const Value& v, std::string_view wanted);

base::Status from_value(const Value& v, bool& out);
base::Status from_value(const Value& v, std::string& out);
base::Status from_value(const Value& v, std::uint32_t& out);
base::Status from_value(const Value& v, std::int32_t& out);
base::Status from_value(const Value& v, std::uint64_t& out);  // "usize"
base::Status from_value(const Value& v, std::int64_t& out);
base::Status from_value(const Value& v, float& out);
base::Status from_value(const Value& v, double& out);
base::Status from_value(const Value& v, Value& out);  // any value, as it is

// (Defined in argument_records.hpp, after every record's reader, so that a
// list or an optional of any record finds its reader.)
template <typename T>
base::Status from_value(const Value& v, std::optional<T>& out);
template <typename T>
base::Status from_value(const Value& v, std::vector<T>& out);
template <typename T>
base::Status from_value(const Value& v, std::map<std::string, T>& out);

// A record's fields in declared order (also the element order of its array
// form), and what an absent key gives.
enum class Need : std::uint8_t { required, defaulted, optional };
struct FieldSpec {
  std::string_view key;
  Need need;
};
struct RecordSpec {
  std::string_view name;  // "struct Config"
  std::span<const FieldSpec> fields;
  bool array_form = true;
};

// Reads a record from an object (keys in ascending byte order, each known
// one read at once by `read_field`, others passed to `other_key` or skipped;
// then the first absent required field) or from an array (element i is
// field i; trailing fields with a default or none may be left off).
base::Status read_record(
    const Value& v, const RecordSpec& spec,
    const std::function<base::Status(std::size_t field, const Value&)>& read_field,
    const std::function<base::Status(const std::string& key, const Value&)>& other_key = {});

// Reads a word of a fixed set: a string, or an object whose one key is the
// word and whose value is null. Gives the word's index.
base::Result<std::size_t> read_word(const Value& v, std::span<const std::string_view> words);

// An object's members as the page's parsed JSON holds them: one per key (a
// repeated key keeps its last value), in ascending byte order of the key.
std::vector<const base::json::Member*> sorted_members(const Value& object);

}  // namespace vantrel::commands
