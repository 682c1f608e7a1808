/*
 * Runs a real bridge on its own thread and talks to it over loopback sockets, both with ordinary
 * HTTP and event clients and with hand-written request bytes. The fixture's handler plays a few
 * commands whose replies show what the bridge passed on, and its counter shows whether a refused
 * request got through. The limit tests instead build bridges of their own with small caps and
 * short timeouts. A bridge is opened, run on a thread, then stopped before that thread is joined.
 * The last tests check the token helpers and the handoff file without any loop.
 */
#include "platform/bridge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <thread>

#include "platform/bridge_checks.hpp"
#include "platform/bridge_handoff.hpp"
#include "support/bridge_client.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_folder.hpp"

namespace vantrel::platform {
namespace {

using vantrel::testing::EventClient;
using vantrel::testing::HttpClient;
using vantrel::testing::raw_exchange;
using vantrel::testing::raw_status;

// A bridge on its own thread with a handful of test commands; `note` counts
// the calls that reached it.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    BridgeSettings settings;
    // The caps are small enough for a test to step just past them. An "upload" may declare any
    // length: up to 16 bytes arrive whole, and of a longer body the handler gets the first 4.
    // "small" takes 16 bytes and the rest 1024, so lengths of 17 and 1025 are refused.
    settings.body_cap = [](std::string_view command, BodyKind) -> BodyCap {
      if (command == "upload") return {std::numeric_limits<std::uint64_t>::max(), 16, 4};
      return {command == "small" ? 16u : 1024u};
    };
    // A short queue makes a client that doesn't read lose events soon, which the slow-client test
    // depends on.
    settings.event_queue = 4;
    auto opened = Bridge::open(std::move(settings), [this](BridgeCall call, Responder answer) {
      if (call.name == "note") {
        ++notes_;
        answer(BridgeAnswer::json("null"));
      } else if (call.name == "echo" || call.name == "small") {
        answer(BridgeAnswer::json(call.body));
      } else if (call.name == "upload") {
        // The reply holds the bytes handed over and the declared length, so a partly read upload
        // shows as "abcd:1000000000".
        answer(BridgeAnswer::bytes(call.body + ":" + std::to_string(call.length)));
      } else if (call.name == "raw") {
        // The header value goes back as it came, so a test can see that the bridge leaves its
        // percent escapes alone.
        std::string reply = call.x_name.value_or("(none)") + ":" + call.body;
        answer(BridgeAnswer::bytes(std::move(reply)));
      } else if (call.name == "refuse") {
        answer(BridgeAnswer::rejection("No \"project\" is open."));
      } else if (call.name == "later") {
        // The answer comes from another thread, perhaps after this handler has returned. The
        // responder is captured by copy, so it outlives the call.
        std::thread([answer] { answer(BridgeAnswer::json("\"done\"")); }).detach();
      } else if (call.name == "forget") {
        // dropped unanswered
      } else {
        // False means that the name is unknown, which the client sees as a 404. Names match by
        // exact case, so "Echo" ends here.
        return false;
      }
      // True means that the command was taken, not that it was answered: "forget" gets here with
      // its responder unused, and the client gets a 422.
      return true;
    });
    EXPECT_TRUE(opened.has_value()) << opened.error();
    bridge_ = std::move(*opened);
    // run() blocks until stop(), so it needs a thread of its own while the test acts as the
    // client.
    loop_ = std::thread([this] { bridge_->run(); });
  }
  ~BridgeTest() override {
    // The stop has to come before the join, which would otherwise wait for a loop that nothing
    // ends.
    bridge_->stop();
    loop_.join();
  }

  // The port is picked at run time, so the expected Host value is built from it. The bridge wants
  // this numeric form; "localhost" with the same port gets a 421.
  std::string host() const { return "127.0.0.1:" + std::to_string(bridge_->port()); }
  std::string auth() const { return "Authorization: Bearer " + bridge_->token() + "\r\n"; }

  // Atomic because the handler adds to it away from the test's thread. It is declared before the
  // bridge, so it is destroyed after the bridge whose handler writes to it.
  std::atomic<int> notes_{0};
  std::unique_ptr<Bridge> bridge_;
  std::thread loop_;
};

TEST_F(BridgeTest, AnswersCallsAsJsonRawBytesRejectionsAndUnknownNames) {
  HttpClient client(bridge_->url(), bridge_->token());
  struct Case {
    std::string command, body, content_type;
    std::vector<std::string> headers;
    long status;
    std::string reply, reply_type;
  };
  // The raw body holds a NUL and a 0xff byte, so its strings are given explicit lengths: 15
  // characters up to the colon plus 3 bytes make 18. An empty JSON body reaches the handler as
  // "{}".
  const std::vector<Case> cases = {
      {"echo", R"({"a":[1,2]})", "application/json", {}, 200, R"({"a":[1,2]})", "application/json"},
      {"echo", "", "application/json", {}, 200, "{}", "application/json"},
      {"raw",
       std::string("\0\xff\x01", 3),
       "application/octet-stream",
       {"x-name: Score%20One.gp"},
       200,
       std::string("Score%20One.gp:\0\xff\x01", 18),
       "application/octet-stream"},
      {"refuse", "{}", "application/json", {}, 422, R"("No \"project\" is open.")", "application/json"},
      {"Echo", "{}", "application/json", {}, 404, R"("Command Echo not found")", "application/json"},
      {"later", "{}", "application/json", {}, 200, R"("done")", "application/json"},
      {"forget",
       "{}",
       "application/json",
       {},
       422,
       R"("the command ended without an answer")",
       "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.body);
    const auto reply = client.call(c.command, c.body, c.content_type, c.headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
    EXPECT_EQ(reply.content_type, c.reply_type);
    // The bridge sends no cross-origin headers, so a browser won't let a page of another origin
    // read a reply.
    EXPECT_THAT(reply.headers, ::testing::Not(::testing::HasSubstr("Access-Control")));
  }
}

TEST_F(BridgeTest, RefusesHostileRequestsBeforeRunningAnything) {
  const std::string h = host();
  const std::string token = bridge_->token();
  std::string wrong_last = token;
  // Swaps the last character for a different one and keeps the length, so a comparison that
  // stopped early would accept this token.
  wrong_last.back() = wrong_last.back() == 'A' ? 'B' : 'A';
  const std::string body = R"({"level":"info","text":"x"})";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  // Each head line brings its own line end; the lambda adds the blank line that closes the header.
  const auto request = [&](std::string head_lines, std::string rest = "") {
    return "POST /ipc/note HTTP/1.1\r\n" + head_lines + "\r\n" + rest;
  };
  struct Case {
    std::string what, request;
    int status;
  };
  // A whole call of its own, which would run if the connection went on after its refusal.
  const std::string smuggled =
      request("Host: " + h + "\r\n" + auth() + json + length + "Connection: close\r\n", body);
  // Declares the whole inner call as the outer request's body. After the refusal those bytes may
  // still be waiting on the connection, where they must not be taken for a second request.
  const std::string smuggled_length = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n";
  // Each request breaks a rule that the well-formed one at the end keeps. The oversized length is
  // one past the 1024 cap, and the chunk size 1b is hexadecimal for the body's 27 bytes, so that
  // request is refused for being chunked and not for a wrong size.
  const std::vector<Case> cases = {
      {"no token", request("Host: " + h + "\r\n" + json + length, body), 401},
      {"no token, a call inside its body", request("Host: " + h + "\r\n" + json + smuggled_length, smuggled),
       401},
      {"a foreign origin, a call inside its body",
       request("Host: " + h + "\r\nOrigin: http://evil.example\r\n" + auth() + json + smuggled_length,
               smuggled),
       403},
      {"a wrong token", request("Host: " + h + "\r\nAuthorization: Bearer nope\r\n" + json + length, body),
       401},
      {"the last byte differs",
       request("Host: " + h + "\r\nAuthorization: Bearer " + wrong_last + "\r\n" + json + length, body), 401},
      {"a foreign host",
       request("Host: evil.example:" + std::to_string(bridge_->port()) + "\r\n" + auth() + json + length,
               body),
       421},
      {"localhost",
       request("Host: localhost:" + std::to_string(bridge_->port()) + "\r\n" + auth() + json + length, body),
       421},
      {"no host", request(auth() + json + length, body), 421},
      {"a second host", request("Host: " + h + "\r\nHost: evil.example\r\n" + auth() + json + length, body),
       400},
      {"a foreign origin",
       request("Host: " + h + "\r\nOrigin: http://evil.example\r\n" + auth() + json + length, body), 403},
      {"origin null", request("Host: " + h + "\r\nOrigin: null\r\n" + auth() + json + length, body), 403},
      {"text/plain", request("Host: " + h + "\r\n" + auth() + "Content-Type: text/plain\r\n" + length, body),
       415},
      {"GET on a call", "GET /ipc/note HTTP/1.1\r\nHost: " + h + "\r\n" + auth() + "\r\n", 405},
      {"no length", request("Host: " + h + "\r\n" + auth() + json + "Connection: close\r\n", body), 411},
      {"an oversized length",
       request("Host: " + h + "\r\n" + auth() + json + "Content-Length: 1025\r\n", body), 413},
      {"a chunked body",
       request("Host: " + h + "\r\n" + auth() + json + "Transfer-Encoding: chunked\r\n",
               "1b\r\n" + body + "\r\n0\r\n\r\n"),
       411},
      {"a header line of 1 MiB",
       request(
           "Host: " + h + "\r\n" + auth() + json + length + "X-Long: " + std::string(1 << 20, 'a') + "\r\n",
           body),
       431},
      {"the page's files", "GET / HTTP/1.1\r\nHost: " + h + "\r\n\r\n", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The call behind the refused request is never read as one.
    const std::string reply = raw_exchange(bridge_->port(), c.request + smuggled);
    EXPECT_EQ(raw_status(reply), c.status) << reply.substr(0, 200);
    // The first status line starts at position 0, so a match from position 1 on would be a second
    // reply.
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << reply;
    EXPECT_THAT(reply, ::testing::EndsWith("\r\n\r\n"));  // an empty body
    EXPECT_THAT(reply, ::testing::Not(::testing::HasSubstr("Access-Control")));
  }
  // The calls appended to the refused requests carry the right token, so a single one of them
  // being read would raise this count.
  EXPECT_EQ(notes_.load(), 0);

  // The same note, well formed, runs.
  const std::string good = request(
      "Host: " + h + "\r\nOrigin: http://" + h + "\r\n" + auth() + json + length + "Connection: close\r\n",
      body);
  // Proves that the zero above comes from the refusals and not from a note command that can't be
  // reached.
  EXPECT_EQ(raw_status(raw_exchange(bridge_->port(), good)), 200);
  EXPECT_EQ(notes_.load(), 1);
}

TEST_F(BridgeTest, ReadsABodyOnlyAsFarAsItsCommandTakesIt) {
  // Leaves the header open, without its blank line, so that a case can add body bytes right behind
  // it.
  const auto head = [&](std::string command, std::string lines, std::uint64_t length) {
    return "POST /ipc/" + command + " HTTP/1.1\r\nHost: " + host() + "\r\n" + lines +
           "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) + "\r\n";
  };
  const std::string expect = "Expect: 100-continue\r\n";
  struct Case {
    std::string what, head;
    int first_status;       // of the reply to the header alone; 0 for none yet
    std::string body;       // sent after it
    std::string reply_end;  // of the whole reply; empty when the first reply ends it
    bool kept_alive;
  };
  // Only a call that asks with Expect gets the interim 100, and a refusal takes its place, so no
  // body needs to be sent. In the last case "ab" comes with the header and "cd" later; the handler
  // still gets the 4 bytes in one piece.
  const std::vector<Case> cases = {
      {"a call that asks", head("echo", auth() + expect, 4) + "\r\n", 100, "abcd", "\r\n\r\nabcd", true},
      {"one that doesn't ask", head("echo", auth(), 4) + "\r\n", 0, "abcd", "\r\n\r\nabcd", true},
      {"no token", head("echo", expect, 4) + "\r\n", 401, "", "", false},
      {"a length past the cap", head("small", auth() + expect, 17) + "\r\n", 413, "", "", false},
      {"an upload read whole", head("upload", auth() + expect, 16) + "\r\n", 100, "0123456789abcdef",
       "0123456789abcdef:16", true},
      {"an upload past what is read whole", head("upload", auth() + expect, 1000000000) + "\r\n", 100, "abcd",
       "abcd:1000000000", false},
      {"its first bytes in two steps", head("upload", auth(), 1000000000) + "\r\nab", 0, "cd",
       "abcd:1000000000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vantrel::testing::RawConnection connection(bridge_->port());
    ASSERT_TRUE(connection.send(c.head));
    // A case that expects no reply yet waits out the full 500 ms here and then compares as status
    // 0.
    const std::string first = connection.read(std::chrono::milliseconds(500), "\r\n\r\n");
    EXPECT_EQ(raw_status(first), c.first_status) << first;
    if (c.reply_end.empty()) continue;
    ASSERT_TRUE(connection.send(c.body));
    // A 100 is only an interim reply, so it is dropped and the status checked below is that of the
    // final one.
    std::string reply = first.starts_with("HTTP/1.1 100 ") ? "" : first;
    reply += connection.read(std::chrono::seconds(5), c.reply_end);
    EXPECT_EQ(raw_status(reply), 200) << reply;
    EXPECT_THAT(reply, ::testing::EndsWith(c.reply_end));
    // An upload that isn't read to its end leaves body bytes on the connection, where they would
    // be read as the next request. That connection has to close; the others stay open for another
    // call.
    EXPECT_EQ(reply.find("Connection: close") == std::string::npos, c.kept_alive) << reply;
  }
}

TEST_F(BridgeTest, KeepsTheCapOfEachCommand) {
  HttpClient client(bridge_->url(), bridge_->token());
  // This body is 18 bytes long, two past the cap of 16; the next one has 10 and passes. The same
  // bytes would fit the 1024 of the other commands.
  EXPECT_EQ(client.call("small", R"({"a":"0123456789"})").status, 413);
  EXPECT_EQ(client.call("small", R"({"a":"01"})").status, 200);
}

TEST_F(BridgeTest, SendsEveryEventToEveryClient) {
  bridge_->emit("meters", "{}");  // nobody listens: counts as sent
  EventClient fast(bridge_->port(), bridge_->token());
  EventClient slow(bridge_->port(), bridge_->token());
  // A client counts only once the bridge's loop has taken it in, and an event sent before that
  // would miss it. The wait gives up after about a second and the assertion below reports it.
  for (int i = 0; i < 100 && bridge_->event_clients() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(bridge_->event_clients(), 2u);
  bridge_->emit("meters", R"({"n":1})");
  EXPECT_THAT(fast.read(1, std::chrono::seconds(5)), ::testing::ElementsAre(R"({"n":1})"));
  EXPECT_THAT(slow.read(1, std::chrono::seconds(5)), ::testing::ElementsAre(R"({"n":1})"));
}

TEST_F(BridgeTest, ASlowClientLosesItsOldestEventsAndHoldsNoSender) {
  EventClient slow(bridge_->port(), bridge_->token());
  for (int i = 0; i < 100 && bridge_->event_clients() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(bridge_->event_clients(), 1u);
  // Far more than the socket holds, while the client reads nothing.
  const std::string pad(16 * 1024, 'x');
  // 2000 events of a little over 16 KiB come to more than 31 MiB, all sent before the client's
  // first read.
  constexpr int sent = 2000;
  for (int i = 0; i < sent; ++i)
    bridge_->emit("meters", R"({"n":)" + std::to_string(i) + R"(,"pad":")" + pad + "\"}");
  // Events are told apart by their start, here {"n":1999, so the padding needn't be compared.
  const std::string last = R"({"n":)" + std::to_string(sent - 1) + ",";
  std::vector<std::string> events;
  // Reads until the newest event turns up, or until three seconds pass without one, so a lost last
  // event fails the test instead of hanging it.
  while (events.empty() || !events.back().starts_with(last)) {
    auto next = slow.read(1, std::chrono::seconds(3));
    if (next.empty()) break;
    events.push_back(std::move(next.front()));
  }
  ASSERT_FALSE(events.empty());
  // Fewer events than were sent shows that some were dropped, and the newest being there shows
  // that the dropping spared the end of the stream.
  EXPECT_LT(events.size(), static_cast<std::size_t>(sent));
  EXPECT_THAT(events.back(), ::testing::StartsWith(last));
}

// Tokenless connections that each send one byte of a header every 20 ms and
// connect again as soon as the bridge lets them go.
class Tricklers {
 public:
  // A slot of -1 has no connection yet; the thread opens them all on its first round. The thread
  // starts in the body, when every member it uses is ready.
  Tricklers(std::uint16_t port, int count) : port_(port), fds_(static_cast<std::size_t>(count), -1) {
    thread_ = std::thread([this] { run(); });
  }
  ~Tricklers() {
    // The thread uses the descriptors until it ends, so they are closed only after the join.
    done_ = true;
    thread_.join();
    for (const int fd : fds_) ::close(fd);
  }
  int reconnects() const { return reconnects_.load(); }

 private:
  void run() {
    // The text has no closing blank line, and at one byte every 20 ms its 4000 bytes of padding
    // alone take over 80 seconds, so no header is completed while the test runs.
    const std::string header = "POST /ipc/note HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                               "\r\nContent-Type: application/json\r\nX-Pad: " + std::string(4000, 'a');
    std::vector<std::size_t> sent(fds_.size(), 0);
    while (!done_) {
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        char byte = 0;
        // A read that would block means that the connection is open and silent, so the next byte
        // can go. End of stream, a reply or another error means that the bridge let it go.
        // MSG_NOSIGNAL keeps a send on a closed connection from ending the process with SIGPIPE.
        if (fds_[i] >= 0 && ::recv(fds_[i], &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN &&
            ::send(fds_[i], header.data() + sent[i] % header.size(), 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
          ++sent[i];
          continue;
        }
        if (fds_[i] >= 0) {
          ::close(fds_[i]);
          // First connects come from a slot of -1 and aren't counted, so a count above zero means
          // that established connections were lost.
          ++reconnects_;
        }
        fds_[i] = vantrel::testing::connect_loopback(port_);
        // A new connection starts its header again from the first byte.
        sent[i] = 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::uint16_t port_;
  std::vector<int> fds_;
  std::atomic<bool> done_{false};
  std::atomic<int> reconnects_{0};
  std::thread thread_;
};

TEST_F(BridgeTest, TokenlessConnectionsStillSendingTheirHeaderNeverLockThePageOut) {
  EventClient events(bridge_->port(), bridge_->token());
  for (int i = 0; i < 100 && bridge_->event_clients() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(bridge_->event_clients(), 1u);
  const std::string call = "POST /ipc/note HTTP/1.1\r\nHost: " + host() + "\r\n" + auth() +
                           "Content-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  Tricklers tricklers(bridge_->port(), 200);
  // Gives the 200 connections time to be made, so the calls below compete with them from the
  // start.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int answered = 0;
  for (int i = 0; i < 30; ++i) {
    // Each call opens a connection of its own and so has to win a place against the tricklers
    // every time.
    if (raw_status(raw_exchange(bridge_->port(), call, std::chrono::seconds(2))) == 200) ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(answered, 30);
  EXPECT_GT(tricklers.reconnects(), 0);  // they were let go, not waited for
  // The page's events, connected before, were never the connection that went.
  bridge_->emit("meters", R"({"n":1})");
  EXPECT_THAT(events.read(1, std::chrono::seconds(5)), ::testing::ElementsAre(R"({"n":1})"));
}

// A bridge on its own thread that answers every call with null.
class NullBridge {
 public:
  // The settings are the caller's, which lets a test choose its own limits; the handler accepts
  // any name, so a status other than 200 comes from the bridge itself.
  explicit NullBridge(BridgeSettings settings) {
    auto opened = Bridge::open(std::move(settings), [](BridgeCall, Responder answer) {
      answer(BridgeAnswer::json("null"));
      return true;
    });
    EXPECT_TRUE(opened.has_value()) << opened.error();
    bridge_ = std::move(*opened);
    loop_ = std::thread([this] { bridge_->run(); });
  }
  ~NullBridge() {
    bridge_->stop();
    loop_.join();
  }
  Bridge* operator->() const { return bridge_.get(); }

 private:
  std::unique_ptr<Bridge> bridge_;
  std::thread loop_;
};

TEST(BridgeLimits, ClosesSilentConnectionsAndKeepsToItsConnectionCap) {
  BridgeSettings settings;
  settings.header_timeout = std::chrono::milliseconds(500);
  settings.max_connections = 2;
  settings.unchecked_connections = 2;
  NullBridge bridge(std::move(settings));
  // A client that sends nothing is let go once the header time is up.
  EXPECT_EQ(raw_exchange(bridge->port(), "", std::chrono::seconds(5)), "");
  const std::string call = "POST /ipc/a HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge->port()) +
                           "\r\nAuthorization: Bearer " + bridge->token() +
                           "\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n";
  using vantrel::testing::RawConnection;
  {
    // Two silent connections fill the places of those without the token yet:
    // a third connection's call is answered, and the oldest silent one goes.
    RawConnection first(bridge->port());
    RawConnection second(bridge->port());
    // Lets the bridge take in both silent connections before the third arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    RawConnection third(bridge->port());
    ASSERT_TRUE(third.send(call));
    EXPECT_EQ(raw_status(third.read(std::chrono::seconds(2), "null")), 200);
    first.read(std::chrono::milliseconds(200));
    EXPECT_TRUE(first.closed());
    // This check has to come within the 500 ms header time, after which the connection would close
    // for being silent. The fixed waits add up to at most 240 ms.
    second.read(std::chrono::milliseconds(20));
    EXPECT_FALSE(second.closed());
  }
  {
    // Two connections that showed the token fill the cap: a third is closed
    // unanswered, and neither of the two goes for it.
    RawConnection a(bridge->port());
    RawConnection b(bridge->port());
    // The call doesn't ask to close, so each connection stays open after its answer and keeps its
    // place.
    for (RawConnection* page : {&a, &b}) {
      ASSERT_TRUE(page->send(call));
      EXPECT_EQ(raw_status(page->read(std::chrono::seconds(2), "null")), 200);
    }
    RawConnection c(bridge->port());
    // The result of the send is left unchecked, since the bridge may close this connection before
    // the bytes go out.
    c.send(call);
    EXPECT_EQ(c.read(std::chrono::milliseconds(200)), "");
    EXPECT_TRUE(c.closed());
    // A second call on the same connection shows that it outlived the attempt of the third.
    ASSERT_TRUE(a.send(call));
    EXPECT_EQ(raw_status(a.read(std::chrono::seconds(2), "null")), 200);
  }
}

TEST(BridgeLimits, GivesBackTheRoomOfEveryConnectionThatEnded) {
  BridgeSettings settings;
  settings.max_connections = 2;
  NullBridge bridge(std::move(settings));
  const std::string head = "POST /ipc/a HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge->port()) +
                           "\r\nContent-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n";
  // The shared head stops short of its blank line, so the token can still be added here; the
  // refused case closes the header without one.
  const std::string call = head + "Authorization: Bearer " + bridge->token() + "\r\n\r\n";
  struct Case {
    std::string what, request;
    int status;
  };
  const std::vector<Case> cases = {
      {"answered", call, 200},
      {"refused", head + "\r\n", 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Many more than the cap, one after the other.
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(raw_status(raw_exchange(bridge->port(), c.request, std::chrono::seconds(2))), c.status) << i;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_EQ(raw_status(raw_exchange(bridge->port(), call, std::chrono::seconds(2))), 200);
}

TEST(BridgeLoop, AStopAskedForBeforeTheLoopRunsEndsIt) {
  auto opened = Bridge::open(BridgeSettings{}, [](BridgeCall, Responder answer) {
    answer(BridgeAnswer::json("null"));
    return true;
  });
  ASSERT_TRUE(opened.has_value()) << opened.error();
  Bridge& bridge = **opened;
  // Nothing is running yet, so the bridge has to remember this stop for the run that follows.
  bridge.stop();
  std::atomic<bool> ended{false};
  std::thread loop([&] {
    bridge.run();
    ended = true;
  });
  for (int i = 0; i < 200 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The outcome is saved before the second stop, which is there only so that a loop that missed
  // the first one can still be joined.
  const bool ended_in_time = ended;
  if (!ended_in_time) bridge.stop();
  loop.join();
  EXPECT_TRUE(ended_in_time);

  // That stop is spent: the next run serves calls until it is stopped.
  std::thread again([&] { bridge.run(); });
  EXPECT_EQ(HttpClient(bridge.url(), bridge.token()).call("a", "{}").status, 200);
  bridge.stop();
  again.join();
}

TEST(BridgeChecks, TokensAreNewEachTimeAndComparedWhole) {
  const auto a = new_bridge_token();
  const auto b = new_bridge_token();
  ASSERT_TRUE(a && b);
  // 43 is the length of 32 bytes in URL-safe base64 without padding, whose alphabet is checked
  // below.
  EXPECT_EQ(a->size(), 43u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_TRUE(same_secret(*a, *a));
  EXPECT_FALSE(same_secret(*a, *b));
  // A token without its first character is one shorter and must not match, although each of its
  // characters occurs in the other.
  EXPECT_FALSE(same_secret(*a, a->substr(1)));
}

TEST(BridgeHandoff, WritesAPrivateFileCreatedNew) {
  vantrel::testing::TempFolder root;
  const auto first = write_bridge_file(root.path(), "http://127.0.0.1:5", "tok");
  ASSERT_TRUE(first) << first.error();
  // Writing again in the same root must work while the earlier file's folder exists, and the file
  // must hold the new values alone.
  const auto second = write_bridge_file(root.path(), "http://127.0.0.1:6", "tok2");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(vantrel::testing::file_text(*second), R"({"url":"http://127.0.0.1:6","token":"tok2"})");
  struct stat st {};
  ASSERT_EQ(::stat(second->c_str(), &st), 0);
  // The mask leaves the permission bits without the file type: read and write for the owner, and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(second->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A file where the folder must go is refused.
  vantrel::testing::TempFolder other;
  vantrel::testing::write_file(other.path() / "app.vantrel.recorder", "x");
  EXPECT_FALSE(write_bridge_file(other.path(), "u", "t"));
}

}  // namespace
}  // namespace vantrel::platform
