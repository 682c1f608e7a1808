/*
 * Matches a bridge call to its registered body, turns the JSON into arguments and runs the body on
 * them. `add` fills the map that `invoke` reads, so a command has to be added before its calls can
 * run. Raw uploads and JSON up to 64 KiB go through `run_call` on the calling thread, and longer
 * JSON goes through it on the pool. `body_cap` needs just the command table.
 */
#include "commands/dispatcher.hpp"

#include <limits>
#include <memory>
#include <variant>

#include "base/json_reader.hpp"

namespace vantrel::commands {
namespace {

// The opening brackets and braces, commas and colons outside strings: about
// one for each value and member the text holds.
std::uint64_t structural_marks(std::string_view text) {
  std::uint64_t marks = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // The character after a backslash is skipped, so an escaped quote doesn't end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{' || c == ',' || c == ':') {
      ++marks;
    }
  }
  return marks;
}

// Reads the body and runs the command on it, on the calling thread.
void run_call(const Context& context, const CommandInfo& command, const CommandBody& body,
              platform::BridgeCall call, Responder answer) {
  Call c;
  c.name = std::move(call.name);
  c.kind = call.kind;
  c.x_name = std::move(call.x_name);
  c.length = call.length;
  if (call.kind == platform::BodyKind::bytes) {
    c.bytes = std::move(call.body);
  } else {
    // A cap of 4096 bytes allows 4096 / 16 = 256 marks. `{"a":[1,2]}` holds four: the brace, the
    // colon, the bracket and the comma.
    if (structural_marks(call.body) > command.body_cap / bytes_per_mark) {
      reject(answer, "the arguments of command " + c.name + " hold more values than it takes");
      return;
    }
    auto args = base::json::parse(call.body);
    if (!args) {
      reject(answer, "the arguments of command " + c.name + " aren't JSON: " + args.error());
      return;
    }
    if (!args->is_object()) {
      reject(answer, "the arguments of command " + c.name + " aren't a JSON object");
      return;
    }
    c.args = std::move(*args);
  }
  body(context, std::move(c), std::move(answer));
}

}  // namespace

bool Dispatcher::add(std::string_view name, CommandBody body) {
  const CommandInfo* command = find_command(name);
  if (command == nullptr) return false;
  // The key views the table's own text, which lives as long as the program; the caller's `name`
  // may not. Adding a name again replaces its body.
  bodies_.insert_or_assign(command->name, std::move(body));
  return true;
}

bool Dispatcher::invoke(platform::BridgeCall call, Responder answer) const {
  const CommandInfo* command = find_command(call.name);
  if (command == nullptr) return false;
  const auto body = bodies_.find(command->name);
  if (body == bodies_.end()) {
    // The rejection answers the call, so the result is true; false means that nothing here has
    // answered it.
    reject(answer, not_built_message(command->name));
    return true;
  }
  if (call.kind == platform::BodyKind::bytes || call.body.size() <= parsed_in_place) {
    run_call(context_, *command, body->second, std::move(call), std::move(answer));
    return true;
  }
  // The lambda isn't mutable, so a call captured by value would be const and couldn't be moved
  // from; through the pointer it can. `command` points into the static table, so it outlives the
  // work.
  context_.pool->run_blocking<std::monostate>(
      [context = context_, command, run = body->second,
       shared = std::make_shared<platform::BridgeCall>(std::move(call)),
       answer]() -> base::Result<std::monostate> {
        run_call(context, *command, run, std::move(*shared), answer);
        return std::monostate{};
      },
      [answer](base::Result<std::monostate> ran) {
        if (!ran) reject(answer, std::move(ran.error()));
      });
  return true;
}

platform::BodyCap Dispatcher::body_cap(std::string_view name, platform::BodyKind kind) {
  constexpr std::uint64_t any_length = std::numeric_limits<std::uint64_t>::max();
  const CommandInfo* command = find_command(name);
  // A name that is no command, or JSON sent as an upload, is answered
  // without a look at its body: past a small one, the body goes unread.
  if (command == nullptr) return {any_length, plain_arguments_cap, 0};
  if (command->upload != 0) {
    if (kind == platform::BodyKind::bytes) return {any_length, command->upload, command->upload_head};
    return {any_length, plain_arguments_cap, 0};
  }
  // `kind` plays no part here: raw bytes sent to a command without uploads get its JSON cap too.
  return {command->body_cap};
}

std::string not_built_message(std::string_view command) {
  return "The command " + std::string(command) + " isn't part of this build.";
}

}  // namespace vantrel::commands
