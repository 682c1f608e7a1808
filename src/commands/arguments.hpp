#pragma once
// A command's arguments, read by key from the call's JSON object. A failure
// is the whole message the page sees:
//   "invalid args `{key}` for command `{command}`: {cause}"
// with the cause "command {command} missing required key {key}", "command
// {command} expected a value for key {key} but the IPC call used a bytes
// payload", or the reader's own text. A missing key gives none for an
// optional argument.
#include <string>
#include <string_view>
#include <type_traits>

#include "commands/argument_records.hpp"
#include "commands/call.hpp"

namespace vantrel::commands {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);

// The member `key` of the arguments (the last one when repeated), or null.
const Value* find_arg(const Call& call, std::string_view key);

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename T>
base::Result<T> read_arg(const Call& call, std::string_view key) {
  if (call.kind == platform::BodyKind::bytes) {
    return base::fail(invalid_args(key, call.name,
                                   "command " + call.name + " expected a value for key " + std::string(key) +
                                       " but the IPC call used a bytes payload"));
  }
  const Value* v = find_arg(call, key);
  if (v == nullptr) {
    if constexpr (is_optional<T>::value) {
      return T{};
    } else {
      return base::fail(
          invalid_args(key, call.name, "command " + call.name + " missing required key " + std::string(key)));
    }
  }
  T out{};
  if (auto read = from_value(*v, out); !read) return base::fail(invalid_args(key, call.name, read.error()));
  return out;
}

}  // namespace vantrel::commands
