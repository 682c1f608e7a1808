#pragma once
// The command bridge between the page and the studio: a small HTTP server on
// 127.0.0.1 that takes the page's named calls and carries events back.
//
//   POST /ipc/<command>   a JSON argument object (application/json; an empty
//                         body counts as {}) or a raw body
//                         (application/octet-stream, named by `x-name`);
//                         answered 200 with JSON or raw bytes, 422 with the
//                         command's message as one JSON string, or 404 with
//                         "Command {} not found".
//   GET /events           server-sent events, "event: {name}" and one line of
//                         compact JSON data each.
//
// Every request passes the checks of bridge_checks.hpp before its body is
// read; a refused request is answered with an empty body and runs nothing.
// A client that asks with `Expect: 100-continue` is told to go on once the
// header passed. The calls are handed to the handler on the event-loop
// thread, one at a time, in the order they were read; the handler answers
// through a one-shot Responder from any thread, at once or later.
//
// A connection that hasn't yet passed the token check has a few seconds for
// its header and a place among a few such connections; when a new one
// comes and those places are full, the oldest of them goes. Connections
// that passed the check are never let go for a newcomer.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantrel::platform {

enum class BodyKind : std::uint8_t { json, bytes };

// One call of the page.
struct BridgeCall {
  std::string name;
  BodyKind kind = BodyKind::json;
  std::string body;                   // JSON text (never empty: "{}" stands for none) or raw bytes
  std::optional<std::string> x_name;  // the `x-name` header as sent
  // The body's length as sent. When it is larger than `body`, the body was
  // longer than its command reads whole and `body` holds its first bytes.
  std::uint64_t length = 0;
};

// One answer to a call.
struct BridgeAnswer {
  enum class Kind : std::uint8_t { json, bytes, rejection };

  static BridgeAnswer json(std::string text) { return {Kind::json, std::move(text)}; }
  static BridgeAnswer bytes(std::string data) { return {Kind::bytes, std::move(data)}; }
  // The message as the page shows it; the bridge writes it as a JSON string.
  static BridgeAnswer rejection(std::string message) { return {Kind::rejection, std::move(message)}; }

  Kind kind = Kind::json;
  std::string body;
};

// The answer channel of one call. The first answer goes to the page, later
// ones are dropped; a call whose every Responder is dropped unanswered is
// answered with a rejection, so no call hangs. Copyable; any thread.
class Responder {
 public:
  struct State;
  explicit Responder(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void operator()(BridgeAnswer answer) const;

 private:
  std::shared_ptr<State> state_;
};

// The rejection of a call that ended without an answer.
inline constexpr std::string_view unanswered_message = "the command ended without an answer";

// What the handler answers for a name it doesn't know: false, and the bridge
// answers "Command {} not found".
using BridgeHandler = std::function<bool(BridgeCall call, Responder answer)>;

inline constexpr std::uint64_t default_body_cap = std::uint64_t{64} << 20;

// How much of one command's body the bridge reads.
struct BodyCap {
  std::uint64_t largest = default_body_cap;  // a longer body is refused (413) before it is read
  // A body longer than this (and within `largest`) is read only as far as its
  // first `head` bytes and handed over so; the connection ends with the answer.
  std::uint64_t whole = std::numeric_limits<std::uint64_t>::max();
  std::size_t head = 0;
};

struct BridgeSettings {
  // What a command's body of either kind may be; 64 MiB read whole when unset.
  std::function<BodyCap(std::string_view command, BodyKind kind)> body_cap;
  std::size_t max_connections = 64;        // connections that passed the token check
  std::size_t unchecked_connections = 16;  // connections that haven't yet; the oldest goes for a new one
  std::chrono::milliseconds header_timeout{3000};  // from a new connection to its whole first header
  std::chrono::milliseconds body_timeout{120000};  // for the body once its header passed
  std::chrono::milliseconds idle_timeout{60000};   // a kept-alive connection with nothing asked
  std::size_t event_queue = 256;                   // events held for one slow client; the oldest goes
};

class Bridge {
 public:
  // Binds 127.0.0.1 on a free port with a new token; the system's message
  // when it can't.
  static base::Result<std::unique_ptr<Bridge>> open(BridgeSettings settings, BridgeHandler handler);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}"
  std::string url() const;
  // The bearer token of this launch. A secret: never logged or shown.
  const std::string& token() const;

  // Runs the event loop on the calling thread until stop() or SIGINT,
  // SIGTERM or SIGHUP; true when a signal ended it. The bridge keeps those
  // signals from its opening to its end: one that comes while the loop isn't
  // running is held for the next run, never acted on by default.
  bool run();
  // Ends run() soon; any thread.
  void stop();
  // Runs `work` on the event-loop thread; any thread.
  void post(std::function<void()> work);

  // Queues one event for every client of /events; any thread, never blocks.
  // With no client connected the event counts as sent. False once the loop
  // has been stopped: the application is going.
  bool emit(std::string_view event, std::string data);
  // Clients of /events connected now.
  std::size_t event_clients() const;

  struct Impl;

 private:
  explicit Bridge(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::platform
