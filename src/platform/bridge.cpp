#include "platform/bridge.hpp"

#include <fcntl.h>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <csignal>
#include <deque>
#include <list>
#include <vector>

#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "platform/bridge_checks.hpp"

namespace vantrel::platform {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// The one answer a call may get, shared by the copies of its Responder. Whoever first turns
// `answered` from false to true delivers; when the last copy goes without an answer, the
// destructor sends a rejection, so the client isn't left waiting.
struct Responder::State {
  explicit State(std::function<void(BridgeAnswer)> to) : deliver(std::move(to)) {}
  ~State() {
    if (!answered.exchange(true)) deliver(BridgeAnswer::rejection(std::string(unanswered_message)));
  }

  std::function<void(BridgeAnswer)> deliver;  // hands the answer to the connection's thread
  std::atomic<bool> answered{false};
};

// The exchange makes the first answer win even when two threads answer at once; later ones are
// dropped.
void Responder::operator()(BridgeAnswer answer) const {
  if (!state_->answered.exchange(true)) state_->deliver(std::move(answer));
}

namespace {

// A header beyond these 16384 bytes is refused with 431.
constexpr std::size_t header_limit = 16 * 1024;
// A refused request may still be sending; this much of it is read and
// dropped, so the refusal reaches the client before the connection closes.
constexpr std::size_t drain_limit = std::size_t{4} << 20;
constexpr std::chrono::seconds drain_time{2};
// The time one write to an event client may take, be it the stream's header or a single event; a
// client that stops reading is dropped after it.
constexpr std::chrono::seconds event_write_time{30};

class Session;

// What the sessions share with the bridge; it lives as long as the last
// session does.
struct Shared {
  BridgeSettings settings;
  BridgeHandler handler;
  std::string token;
  std::uint16_t port = 0;
  std::size_t checked_connections = 0;            // that passed the token check; event-loop thread
  std::list<std::weak_ptr<Session>> unchecked;    // the others, oldest first; event-loop thread
  std::vector<std::shared_ptr<Session>> clients;  // of /events; event-loop thread
  // Follows the size of `clients`; atomic because emit and event_clients read it without going
  // through the event loop.
  std::atomic<std::size_t> client_count{0};
};

using UncheckedPlace = std::list<std::weak_ptr<Session>>::iterator;

// The interim answer that tells a client which asked for it to send its body.
constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";

// The view points into the parsed header and ends with it. Of a repeated field only the first
// value is seen, which is why on_head counts repeats itself.
std::optional<std::string_view> field(const http::fields& fields, std::string_view name) {
  const auto it = fields.find(beast::string_view(name.data(), name.size()));
  if (it == fields.end()) return std::nullopt;
  const auto value = it->value();
  return std::string_view(value.data(), value.size());
}

std::string json_string(std::string_view text) {
  std::string out;
  base::json::append_json_string(out, text);
  return out;
}

// One connection, from its first header to its close, through as many requests as keep-alive
// allows. It sits in the unchecked list or is counted in checked_connections, not both; the
// destructor undoes whichever holds.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Shared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)) {}
  ~Session() {
    if (unchecked_at_) shared_->unchecked.erase(*unchecked_at_);
    if (checked_) --shared_->checked_connections;
  }

  // `place`: this connection's among those that haven't passed the token check.
  void start(UncheckedPlace place) {
    // A list iterator stays valid while other connections come and go, so the session can remove
    // itself later without a search.
    unchecked_at_ = place;
    read_head(shared_->settings.header_timeout);
  }

  // Lets this connection go, for a newer one; the caller has dropped its place.
  void evict() {
    // The place is already erased from the list; were it kept, the destructor would erase it a
    // second time.
    unchecked_at_.reset();
    close();
  }

  // One event for this client of /events.
  void queue_event(const std::shared_ptr<std::string>& frame) {
    // A slow client loses its oldest waiting events instead of growing the queue: with a limit of
    // 3 and A, B, C waiting, D leaves B, C, D. The event being written is in in_flight_ and
    // doesn't count.
    if (pending_.size() >= shared_->settings.event_queue) pending_.pop_front();
    pending_.push_back(frame);
    if (!writing_) write_event();
  }

  // Turns the handler's answer into a response: 200 for JSON or bytes, 422 with the message as a
  // JSON string for a rejection. It must run on the connection's thread, which dispatch sees to by
  // posting it.
  void answer(BridgeAnswer answer) {
    http::response<http::string_body> response;
    response.version(version_);
    switch (answer.kind) {
      case BridgeAnswer::Kind::json:
        response.result(http::status::ok);
        response.set(http::field::content_type, "application/json");
        response.body() = std::move(answer.body);
        break;
      case BridgeAnswer::Kind::bytes:
        response.result(http::status::ok);
        response.set(http::field::content_type, "application/octet-stream");
        response.body() = std::move(answer.body);
        break;
      case BridgeAnswer::Kind::rejection:
        response.result(http::status::unprocessable_entity);
        response.set(http::field::content_type, "application/json");
        response.body() = json_string(answer.body);
        break;
    }
    response.set(http::field::cache_control, "no-store");
    response.keep_alive(keep_alive_);
    response.prepare_payload();
    send(std::move(response), keep_alive_);
  }

 private:
  // Starts each request with a fresh parser, as a parser reads only one message. buffer_ is kept,
  // since it may already hold the start of the next request. The first header gets header_timeout,
  // later ones idle_timeout.
  void read_head(std::chrono::milliseconds timeout) {
    head_.emplace();
    head_->header_limit(header_limit);
    // The parser's own default (1 MiB) would refuse a larger Content-Length
    // before the command's cap is looked at; that cap is the body's limit.
    head_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(timeout);
    http::async_read_header(
        stream_, buffer_, *head_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
  }

  // Sorts out the header's result. A client that left or timed out gets no answer, an oversized
  // header 431 and other unreadable input 400; the rest goes to check_request before any body is
  // read.
  void on_head(beast::error_code ec) {
    if (!stream_.socket().is_open()) return;  // let go while its header was on the way
    if (ec == http::error::header_limit) return refuse(431);
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == net::error::operation_aborted || ec == net::error::connection_reset || ec == net::error::eof) {
      return close();
    }
    if (ec) return refuse(400);

    const auto& request = head_->get();
    beast::error_code peer_error;
    const auto peer = stream_.socket().remote_endpoint(peer_error);
    RequestHead head;
    head.peer_loopback = !peer_error && peer.address().is_v4() && peer.address().is_loopback();
    const auto method = request.method_string();
    head.method = std::string_view(method.data(), method.size());
    const auto target = request.target();
    head.target = std::string_view(target.data(), target.size());
    head.host = field(request, "Host");
    head.origin = field(request, "Origin");
    head.authorization = field(request, "Authorization");
    head.content_type = field(request, "Content-Type");
    head.content_length = field(request, "Content-Length");
    head.transfer_encoding = field(request, "Transfer-Encoding").has_value();
    // A repeat of one of these fields is ambiguous, since field() shows only the first, so
    // check_request is told about it.
    for (const char* name : {"Host", "Origin", "Authorization", "Content-Type", "Content-Length"}) {
      if (request.count(name) > 1) head.repeated_field = true;
    }
    const BridgeIdentity us{shared_->port, shared_->token, &shared_->settings.body_cap};

    Checked checked = check_request(head, us);
    version_ = request.version();
    keep_alive_ = request.keep_alive();
    // Copied, because the header's storage is moved away or replaced before the command may use
    // the value.
    x_name_ = field(request, "x-name").transform([](std::string_view v) { return std::string(v); });
    switch (checked.route) {
      case Route::refused:
      case Route::page:
        // A route refused without a status of its own, such as a page with status 0, is answered
        // as 404.
        return refuse(checked.status == 0 ? 404 : checked.status);
      case Route::events:
        pass_token_check();
        return start_events();
      case Route::call:
        break;
    }
    pass_token_check();
    call_ = std::move(checked);
    // Nothing follows the header, so the command runs at once with an empty body.
    if (head_->is_done()) return dispatch(std::string());
    const bool whole = call_.length <= call_.cap.whole;
    // The rest of a body read only in part is never read: the connection ends with the answer.
    if (!whole) keep_alive_ = false;
    // With cap.whole 1000 and cap.head 200, a length of 900 or 1000 is read whole, while 5000
    // gives only its first 200 bytes. The handler still gets the declared length of 5000 in
    // call.length.
    const std::uint64_t wanted = whole ? call_.length : std::min<std::uint64_t>(call_.length, call_.cap.head);
    if (wanted == 0) return dispatch(std::string());
    const auto expect = field(request, "Expect");
    // Such a client holds its body back until it sees the interim answer; reading straight away
    // would have both sides waiting. HTTP/1.0 has no interim answers, hence the version test.
    if (version_ >= 11 && expect && base::ascii_iequals(base::trim_white_space(*expect), "100-continue")) {
      return ask_for_body(whole, static_cast<std::size_t>(wanted));
    }
    read_body(whole, static_cast<std::size_t>(wanted));
  }

  // Moves this connection among those the page holds.
  void pass_token_check() {
    // A later request on a kept connection finds no place here and isn't counted twice.
    if (!unchecked_at_) return;
    shared_->unchecked.erase(*unchecked_at_);
    unchecked_at_.reset();
    checked_ = true;
    ++shared_->checked_connections;
  }

  void ask_for_body(bool whole, std::size_t wanted) {
    stream_.expires_after(shared_->settings.body_timeout);
    net::async_write(stream_, net::buffer(go_on.data(), go_on.size()),
                     [self = shared_from_this(), whole, wanted](beast::error_code ec, std::size_t) {
                       if (ec) return self->close();
                       self->read_body(whole, wanted);
                     });
  }

  // The whole body, or its first `wanted` bytes.
  void read_body(bool whole, std::size_t wanted) {
    stream_.expires_after(shared_->settings.body_timeout);
    if (!whole) return read_first_bytes(wanted);
    // The string parser takes over the header already read and goes on from there; head_ is moved
    // from, so views into its fields must not be used after this.
    body_.emplace(std::move(*head_));
    body_->body_limit(call_.length);
    http::async_read(stream_, buffer_, *body_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
  }

  // Collects body bytes past the parser, calling itself until buffer_ holds `wanted`. Bytes that
  // came in with the header count: with 50 there and 200 wanted, the next read asks for at most
  // 150. They stay unconsumed in buffer_, which is harmless only because keep_alive_ is false on
  // this path.
  void read_first_bytes(std::size_t wanted) {
    if (buffer_.size() >= wanted) {
      const auto data = buffer_.data();
      return dispatch(std::string(static_cast<const char*>(data.data()), wanted));
    }
    stream_.async_read_some(buffer_.prepare(wanted - buffer_.size()),
                            [self = shared_from_this(), wanted](beast::error_code ec, std::size_t n) {
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              self->read_first_bytes(wanted);
                            });
  }

  void on_body(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuse(413);
    if (ec) return close();
    std::string body = std::move(body_->get().body());
    body_.reset();
    dispatch(std::move(body));
  }

  // Hands the request to the program's handler, which may answer at once or later from another
  // thread through the Responder.
  void dispatch(std::string body) {
    // The command may take a while; its answer restarts the clock.
    stream_.expires_never();
    BridgeCall call;
    call.name = call_.command;
    call.kind = call_.kind;
    // A JSON command sent without a body reads as an empty object, so the handler has valid JSON
    // to parse.
    call.body = call.kind == BodyKind::json && body.empty() ? std::string("{}") : std::move(body);
    call.x_name = std::move(x_name_);
    call.length = call_.length;
    // Capturing the session keeps it alive until the answer comes, however late. The post brings
    // the answer to the connection's executor, where the stream may be used.
    auto state = std::make_shared<Responder::State>([self = shared_from_this()](BridgeAnswer answer) {
      net::post(self->stream_.get_executor(),
                [self, answer = std::move(answer)]() mutable { self->answer(std::move(answer)); });
    });
    // Kept for the message below, because the call is moved into the handler.
    const std::string name = call.name;
    bool handled = false;
    try {
      handled = shared_->handler(std::move(call), Responder(state));
    } catch (const std::exception& e) {
      // If the handler answered before it threw, this second answer is dropped.
      Responder{state}(BridgeAnswer::rejection(e.what()));
      return;
    }
    // The local `state` is still held here, so a handler that declines and drops its Responder
    // gets this 404, not the destructor's rejection. The exchange claims the answer, which also
    // silences that destructor.
    if (!handled && !state->answered.exchange(true)) answer_not_found("Command " + name + " not found");
  }

 public:
  // The answer of a name that isn't a command: like a rejection, but 404.
  void answer_not_found(std::string message) {
    http::response<http::string_body> response{http::status::not_found, version_};
    response.set(http::field::content_type, "application/json");
    response.set(http::field::cache_control, "no-store");
    response.body() = json_string(message);
    response.keep_alive(keep_alive_);
    response.prepare_payload();
    send(std::move(response), keep_alive_);
  }

 private:
  void send(http::response<http::string_body> response, bool keep_alive) {
    // The write refers to the message until it completes, so the completion handler shares its
    // ownership; a local would be gone by then.
    auto message = std::make_shared<http::response<http::string_body>>(std::move(response));
    stream_.expires_after(shared_->settings.body_timeout);
    http::async_write(stream_, *message,
                      [self = shared_from_this(), message, keep_alive](beast::error_code ec, std::size_t) {
                        if (ec) return self->close();
                        // Closing at once with unread input could reset the connection and lose
                        // the answer, so it goes through finish.
                        if (!keep_alive) return self->finish();
                        self->read_head(self->shared_->settings.idle_timeout);
                      });
  }

  // A refusal: an empty body, then the connection ends.
  void refuse(unsigned status) {
    http::response<http::string_body> response{static_cast<http::status>(status), version_ ? version_ : 11};
    response.keep_alive(false);
    response.prepare_payload();
    auto message = std::make_shared<http::response<http::string_body>>(std::move(response));
    stream_.expires_after(shared_->settings.header_timeout);
    http::async_write(stream_, *message,
                      [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
                        if (ec) return self->close();
                        self->finish();
                      });
  }

  // Ends our side and reads what the client still sends, so that it sees the
  // answer instead of a reset connection.
  void finish() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // Set once for the whole drain and not renewed per read, so a client that trickles bytes can't
    // hold the connection beyond these two seconds.
    stream_.expires_after(drain_time);
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              // The count is checked after each read of at most 4096 bytes, so the
                              // limit is passed by no more than one read.
                              if (ec || self->drained_ > drain_limit) return self->close();
                              self->drain();
                            });
  }

  // Closing cancels the operations still pending; their handlers run later with an error and let
  // go of the session.
  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  void start_events() {
    // The header gives no Content-Length, so the stream lasts until the connection ends.
    auto head = std::make_shared<std::string>(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n\r\n");
    writing_ = true;
    stream_.expires_after(event_write_time);
    net::async_write(stream_, net::buffer(*head),
                     [self = shared_from_this(), head](beast::error_code ec, std::size_t) {
                       self->writing_ = false;
                       if (ec) return self->close();
                       self->stream_.expires_never();
                       // The client joins the list only after its header is out, so no event can
                       // be written ahead of it. The list now also keeps the session alive.
                       self->shared_->clients.push_back(self);
                       ++self->shared_->client_count;
                       self->watch_events_client();
                       if (!self->pending_.empty()) self->write_event();
                     });
  }

  // A client of /events sends nothing; a read ends when it goes away.
  void watch_events_client() {
    stream_.async_read_some(net::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (!ec) return self->watch_events_client();
                              self->leave_events();
                            });
  }

  void leave_events() {
    auto& clients = shared_->clients;
    const auto it = std::find(clients.begin(), clients.end(), shared_from_this());
    // Reading and writing can both fail for the same client; the second to arrive finds it gone,
    // so the count drops only once.
    if (it == clients.end()) return;
    clients.erase(it);
    --shared_->client_count;
    close();
  }

  // Sends the oldest waiting event; pending_ must not be empty and no write may be running, as two
  // writes on one stream would mix their bytes. The completion handler goes on with the next
  // event.
  void write_event() {
    in_flight_ = std::move(pending_.front());
    pending_.pop_front();
    writing_ = true;
    stream_.expires_after(event_write_time);
    net::async_write(stream_, net::buffer(*in_flight_),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->writing_ = false;
                       self->in_flight_.reset();
                       if (ec) return self->leave_events();
                       // A quiet event stream is normal, so the deadline covers writes only.
                       self->stream_.expires_never();
                       if (!self->pending_.empty()) self->write_event();
                     });
  }

  beast::tcp_stream stream_;
  std::shared_ptr<Shared> shared_;
  // Bytes received but not yet used; a header read may also bring in the start of the body or of
  // the next request.
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> head_;
  std::optional<http::request_parser<http::string_body>> body_;
  Checked call_;
  std::optional<std::string> x_name_;
  unsigned version_ = 11;
  bool keep_alive_ = false;
  std::array<char, 4096> scratch_{};
  std::size_t drained_ = 0;
  std::deque<std::shared_ptr<std::string>> pending_;
  std::shared_ptr<std::string> in_flight_;
  bool writing_ = false;
  std::optional<UncheckedPlace> unchecked_at_;  // until the token check passes
  bool checked_ = false;                        // counted among the page's connections
};

}  // namespace

// What a bridge owns. The context is declared first so that it is destroyed last, after the
// acceptor, signals and guard that use it.
struct Bridge::Impl {
  net::io_context context{1};
  // Ours from the opening on and never given back: a signal while the
  // program stops in order after the loop, or while it starts, must not end
  // it by the default action. Only the first one ends the loop.
  net::signal_set signals{context, SIGINT, SIGTERM, SIGHUP};
  tcp::acceptor acceptor{context};
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  // Without it, run() would return as soon as no operation was pending.
  net::executor_work_guard<net::io_context::executor_type> guard = net::make_work_guard(context);
  // A stop asked for before the loop runs: the loop's restart would forget it.
  std::atomic<bool> stop_asked{false};

  ~Impl() {
    beast::error_code ignored;
    acceptor.close(ignored);
    // A client holds Shared and Shared holds its clients; emptying the list breaks that circle,
    // which would otherwise keep both alive.
    shared->clients.clear();
  }

  // Takes one connection and then waits for the next; only an aborted accept, as when the acceptor
  // closes, ends the chain. Other errors are passed over.
  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted) return;
      if (!ec) {
        if (shared->checked_connections >= shared->settings.max_connections) {
          beast::error_code ignored;
          socket.close(ignored);
        } else {
          // Programs the studio starts (the file manager, the browser) get no connection of ours.
          ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
          // The least of 1 keeps front() valid: with a setting of 0 and an empty list, 0 >= 0
          // would otherwise ask for an element that isn't there.
          if (shared->unchecked.size() >= std::max<std::size_t>(shared->settings.unchecked_connections, 1)) {
            const std::shared_ptr<Session> oldest = shared->unchecked.front().lock();
            shared->unchecked.pop_front();
            if (oldest) oldest->evict();
          }
          auto session = std::make_shared<Session>(std::move(socket), shared);
          shared->unchecked.push_back(session);
          // The session needs its place in the list and an owning shared_ptr before it starts, so
          // this can't happen in its constructor.
          session->start(std::prev(shared->unchecked.end()));
        }
      }
      accept();
    });
  }
};

// Opens the listening socket but serves nothing until run(). After the first failure the remaining
// steps are skipped, and that error is reported.
base::Result<std::unique_ptr<Bridge>> Bridge::open(BridgeSettings settings, BridgeHandler handler) {
  auto token = new_bridge_token();
  if (!token) return base::fail(token.error());
  auto impl = std::make_unique<Impl>();
  beast::error_code ec;
  // Port 0 lets the system pick a free port, which is read back once the socket is bound.
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) ::fcntl(impl->acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return base::fail("couldn't open the command bridge: " + ec.message());
  impl->shared->settings = std::move(settings);
  impl->shared->handler = std::move(handler);
  impl->shared->token = std::move(*token);
  impl->shared->port = impl->acceptor.local_endpoint().port();
  impl->accept();
  return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

Bridge::Bridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Bridge::~Bridge() = default;

std::uint16_t Bridge::port() const { return impl_->shared->port; }
std::string Bridge::url() const { return "http://127.0.0.1:" + std::to_string(port()); }
const std::string& Bridge::token() const { return impl_->shared->token; }

// Runs the event loop on the calling thread until stop() or a signal; true means a signal ended
// it. It can be called again.
bool Bridge::run() {
  bool signalled = false;
  impl_->signals.async_wait([&](beast::error_code ec, int) {
    if (ec) return;
    signalled = true;
    impl_->context.stop();
  });
  // A stopped context stays stopped until restarted. The restart would also wipe out an earlier
  // stop(), so stop_asked is looked at after it.
  impl_->context.restart();
  if (impl_->stop_asked.exchange(false)) impl_->context.stop();
  impl_->context.run();
  impl_->stop_asked = false;  // the stop that ended this run
  // Cancelling keeps the handlers: a later signal is held, not acted on.
  beast::error_code ignored;
  impl_->signals.cancel(ignored);
  return signalled;
}

void Bridge::stop() {
  // The flag is set before the context stops, so run() finds one or the other wherever it stands.
  impl_->stop_asked = true;
  impl_->context.stop();
}

void Bridge::post(std::function<void()> work) { net::post(impl_->context, std::move(work)); }

// Queues an event for the current clients from whatever thread; false means the loop has stopped.
// With no clients it answers true without building anything. The data goes on a single "data:"
// line, so it must hold no line break.
bool Bridge::emit(std::string_view event, std::string data) {
  if (impl_->context.stopped()) return false;
  if (impl_->shared->client_count.load() == 0) return true;
  auto frame = std::make_shared<std::string>();
  // The 16 are the fixed characters: 7 for "event: ", 7 for the line break and "data: ", and 2 for
  // the closing breaks.
  frame->reserve(event.size() + data.size() + 16);
  frame->append("event: ").append(event).append("\ndata: ").append(data).append("\n\n");
  net::post(impl_->context, [shared = impl_->shared, frame] {
    // The clients share one frame. Starting a write never runs its completion handler on the spot,
    // so the list can't change during this loop.
    for (const auto& client : shared->clients) client->queue_event(frame);
  });
  return true;
}

std::size_t Bridge::event_clients() const { return impl_->shared->client_count.load(); }

}  // namespace vantrel::platform
