/*
 * Words argument failures and looks arguments up by key.
 */
#include "commands/arguments.hpp"

namespace vantrel::commands {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(cause);
}

const Value* find_arg(const Call& call, std::string_view key) {
  const Value* found = nullptr;
  // Runs to the end without stopping at a match, so a later duplicate wins; the result points into
  // `call`.
  for (const auto& member : call.args.members()) {
    if (member.key == key) found = &member.value;
  }
  return found;
}

}  // namespace vantrel::commands
