#pragma once
// One call of the page as a command's body receives it, and the ways to
// answer it.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json_value.hpp"
#include "base/result.hpp"
#include "commands/path_text.hpp"
#include "platform/bridge.hpp"

namespace vantrel::commands {

struct Call {
  std::string name;
  platform::BodyKind kind = platform::BodyKind::json;
  base::json::Value args;             // the argument object of a JSON call
  std::string bytes;                  // the body of a raw call
  std::optional<std::string> x_name;  // the `x-name` header
  // A raw body's length as sent; more than `bytes` holds when only its first
  // bytes were read.
  std::uint64_t length = 0;
};

using platform::Responder;

inline void answer_json(const Responder& answer, std::string json) {
  answer(platform::BridgeAnswer::json(std::move(json)));
}
inline void answer_null(const Responder& answer) { answer_json(answer, "null"); }
inline void answer_bytes(const Responder& answer, std::string bytes) {
  answer(platform::BridgeAnswer::bytes(std::move(bytes)));
}
// A path inside the message (one that isn't UTF-8) reaches the page as
// display_text shows it, so the rejection is always JSON text.
inline void reject(const Responder& answer, const std::string& message) {
  answer(platform::BridgeAnswer::rejection(display_text(message)));
}
// The JSON text, or the message.
inline void answer_result(const Responder& answer, base::Result<std::string> json) {
  if (json) return answer_json(answer, std::move(*json));
  reject(answer, std::move(json.error()));
}
// null, or the message.
inline void answer_status(const Responder& answer, const base::Status& status) {
  if (status) return answer_null(answer);
  reject(answer, status.error());
}

}  // namespace vantrel::commands
