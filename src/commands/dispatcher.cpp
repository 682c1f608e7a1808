#include "commands/dispatcher.hpp"

#include "base/json_reader.hpp"

namespace vantrel::commands {

bool Dispatcher::add(std::string_view name, CommandBody body) {
  const CommandInfo* command = find_command(name);
  if (command == nullptr) return false;
  bodies_.insert_or_assign(command->name, std::move(body));
  return true;
}

bool Dispatcher::invoke(platform::BridgeCall call, Responder answer) const {
  const CommandInfo* command = find_command(call.name);
  if (command == nullptr) return false;
  const auto body = bodies_.find(command->name);
  if (body == bodies_.end()) {
    reject(answer, not_built_message(command->name));
    return true;
  }
  Call c;
  c.name = std::move(call.name);
  c.kind = call.kind;
  c.x_name = std::move(call.x_name);
  if (call.kind == platform::BodyKind::bytes) {
    c.bytes = std::move(call.body);
  } else {
    auto args = base::json::parse(call.body);
    if (!args) {
      reject(answer, "the arguments of command " + c.name + " aren't JSON: " + args.error());
      return true;
    }
    if (!args->is_object()) {
      reject(answer, "the arguments of command " + c.name + " aren't a JSON object");
      return true;
    }
    c.args = std::move(*args);
  }
  body->second(context_, std::move(c), std::move(answer));
  return true;
}

platform::BodyCap Dispatcher::body_cap(std::string_view name, platform::BodyKind) {
  const CommandInfo* command = find_command(name);
  return {command != nullptr ? command->body_cap : json_body_cap};
}

std::string not_built_message(std::string_view command) {
  return "The command " + std::string(command) + " isn't part of this build.";
}

}  // namespace vantrel::commands
