#pragma once
// The command dispatcher: the bridge's one handler (`invoke`). It matches the
// call's name exactly against the 48 commands, reads the JSON body, and hands
// the call to the command's body on the event-loop thread. In-place bodies
// answer before they return; task bodies read their arguments and send their
// request there (so calls reach the audio control thread in call order) and
// then wait on the blocking pool, answering from it.
//
// A JSON body longer than `parsed_in_place` takes a while to read, so it is
// read on the blocking pool, and the command's body runs there after it: the
// event loop goes on serving the other calls and the events meanwhile. Its
// values are counted before it is read, since a value costs a hundred bytes
// or so once read and a body of empty arrays holds one in every three bytes:
// a body may hold one structural mark (an opening bracket or brace, a comma
// or a colon outside strings) for every `bytes_per_mark` bytes of its
// command's cap, so what it costs once read stays within some eight times
// that cap.
//
// Each body joins the table with `add` as it is built:
//
//   dispatcher.add("about", [](const Context& cx, Call call, Responder answer) {
//     answer_json(answer, about_json(*cx.app));
//   });
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/app_handle.hpp"
#include "commands/blocking_pool.hpp"
#include "commands/call.hpp"
#include "commands/command_table.hpp"
#include "commands/managed_states.hpp"
#include "platform/bridge.hpp"

namespace vantrel::commands {

// What a body may use besides its call.
struct Context {
  ManagedStates* states = nullptr;
  app::AppHandle* app = nullptr;
  BlockingPool* pool = nullptr;
};

using CommandBody = std::function<void(const Context& context, Call call, Responder answer)>;

inline constexpr std::size_t parsed_in_place = std::size_t{64} << 10;
inline constexpr std::uint64_t bytes_per_mark = 16;

class Dispatcher {
 public:
  explicit Dispatcher(Context context) : context_(context) {}

  // Gives the command `name` its body; false when `name` is none of the 48.
  bool add(std::string_view name, CommandBody body);

  // The bridge's handler; false when the name is none of the 48.
  bool invoke(platform::BridgeCall call, Responder answer) const;

  // How much of a body of this kind the bridge reads for the command `name`.
  static platform::BodyCap body_cap(std::string_view name, platform::BodyKind kind);

  const Context& context() const { return context_; }

 private:
  Context context_;
  std::unordered_map<std::string_view, CommandBody> bodies_;
};

// The rejection of a command of the table whose body this build lacks.
std::string not_built_message(std::string_view command);

}  // namespace vantrel::commands
