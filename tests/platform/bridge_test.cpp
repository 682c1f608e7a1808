/*
 * Runs a real bridge on a loopback port and talks to it over sockets, so that HTTP parsing,
 * request checks, command dispatch and the event stream are tested together. A call passes the
 * checks on host, origin, token, type and length before the handler sees it; the handler then
 * accepts or declines the name and answers through a Responder, at once or later. Events go the
 * other way, from emit() to the connected event clients. The last tests cover the connection
 * limits, the token helpers and the file that hands the address and token on.
 */
#include "platform/bridge.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
  // Opens the bridge before starting the thread, so that port() and token() can be used as soon as
  // a test body runs, while run() serves on loop_.
  BridgeTest() {
    BridgeSettings settings;
    settings.body_cap = [](std::string_view command) -> std::uint64_t {
      return command == "small" ? 16 : 1024;
    };
    // Kept tiny so that the slow-client test overflows it quickly.
    settings.event_queue = 4;
    auto opened = Bridge::open(std::move(settings), [this](BridgeCall call, Responder answer) {
      if (call.name == "note") {
        ++notes_;
        answer(BridgeAnswer::json("null"));
      } else if (call.name == "echo" || call.name == "small") {
        answer(BridgeAnswer::json(call.body));
      } else if (call.name == "raw") {
        // The name is passed on exactly as the header carried it, still percent-encoded; a call
        // without that header shows "(none)".
        std::string reply = call.x_name.value_or("(none)") + ":" + call.body;
        answer(BridgeAnswer::bytes(std::move(reply)));
      } else if (call.name == "refuse") {
        answer(BridgeAnswer::rejection("No \"project\" is open."));
      } else if (call.name == "later") {
        // Answers after the handler may have returned and from a foreign thread. The lambda holds
        // its own copy of the Responder, since the parameter is gone by then.
        std::thread([answer] { answer(BridgeAnswer::json("\"done\"")); }).detach();
      } else if (call.name == "forget") {
        // dropped unanswered
      } else {
        // Declines the name, which the client sees as 404. Names match by case, so "Echo" ends up
        // here although "echo" is known.
        return false;
      }
      // True says that the call was taken, not that it was answered: "later" may still be working,
      // and "forget" has dropped its Responder, which the client sees as 422.
      return true;
    });
    EXPECT_TRUE(opened.has_value()) << opened.error();
    bridge_ = std::move(*opened);
    loop_ = std::thread([this] { bridge_->run(); });
  }
  // The loop has to end before the members go: join() waits for run() to return, and run() uses
  // bridge_. Destroying a thread that is still joinable would end the whole process.
  ~BridgeTest() override {
    bridge_->stop();
    loop_.join();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(bridge_->port()); }
  std::string auth() const { return "Authorization: Bearer " + bridge_->token() + "\r\n"; }

  // Atomic because the test reads the count from its own thread while the bridge is served on
  // another.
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
  // Rejections arrive as 422 with the message as a JSON string, quotes escaped, and an empty echo
  // comes back as {}. The raw reply is given an explicit length because it holds a zero byte: 14
  // for the name, 1 for the colon and 3 for the body make 18.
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
    // Without these headers a browser keeps pages of other origins from reading the reply.
    EXPECT_THAT(reply.headers, ::testing::Not(::testing::HasSubstr("Access-Control")));
  }
}

TEST_F(BridgeTest, RefusesHostileRequestsBeforeRunningAnything) {
  const std::string h = host();
  const std::string token = bridge_->token();
  std::string wrong_last = token;
  // Picks a letter that is sure to differ from the one there, so the length stays right and just
  // the final byte is wrong.
  wrong_last.back() = wrong_last.back() == 'A' ? 'B' : 'A';
  const std::string body = R"({"level":"info","text":"x"})";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  // Header lines bring their own line ends; the blank line that closes the head is added here, and
  // whatever follows it is the body.
  const auto request = [&](std::string head_lines, std::string rest = "") {
    return "POST /ipc/note HTTP/1.1\r\n" + head_lines + "\r\n" + rest;
  };
  struct Case {
    std::string what, request;
    int status;
  };
  // Apart from the last entry, which asks for a path outside the calls, these requests are a valid
  // note with one thing changed, so that the status names the check that stopped it. Even
  // localhost gets 421, because the Host must be the numeric address with the port. The oversized
  // case declares 1025 bytes, one over the cap, but sends 27, so the declared length alone
  // decides. The chunk size 1b is hexadecimal for those same 27 bytes.
  const std::vector<Case> cases = {
      {"no token", request("Host: " + h + "\r\n" + json + length, body), 401},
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
    const std::string reply = raw_exchange(bridge_->port(), c.request);
    EXPECT_EQ(raw_status(reply), c.status) << reply.substr(0, 200);
    EXPECT_THAT(reply, ::testing::EndsWith("\r\n\r\n"));  // an empty body
    EXPECT_THAT(reply, ::testing::Not(::testing::HasSubstr("Access-Control")));
  }
  // The status alone would not show this: a request could run and still be answered with an error.
  EXPECT_EQ(notes_.load(), 0);

  // The same note, well formed, runs.
  const std::string good = request(
      "Host: " + h + "\r\nOrigin: http://" + h + "\r\n" + auth() + json + length + "Connection: close\r\n",
      body);
  // The bridge's own address is accepted as an Origin, unlike the foreign and null ones above.
  EXPECT_EQ(raw_status(raw_exchange(bridge_->port(), good)), 200);
  EXPECT_EQ(notes_.load(), 1);
}

TEST_F(BridgeTest, KeepsTheCapOfEachCommand) {
  HttpClient client(bridge_->url(), bridge_->token());
  // This body is 18 bytes against a cap of 16; the next one is 10. Both would fit the 1024 of the
  // other commands.
  EXPECT_EQ(client.call("small", R"({"a":"0123456789"})").status, 413);
  EXPECT_EQ(client.call("small", R"({"a":"01"})").status, 200);
}

TEST_F(BridgeTest, SendsEveryEventToEveryClient) {
  bridge_->emit("meters", "{}");  // nobody listens: counts as sent
  EventClient fast(bridge_->port(), bridge_->token());
  EventClient slow(bridge_->port(), bridge_->token());
  // Waits up to a second (100 × 10 ms) for both clients to be counted, since an event emitted
  // before that could miss one of them.
  for (int i = 0; i < 100 && bridge_->event_clients() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(bridge_->event_clients(), 2u);
  bridge_->emit("meters", R"({"n":1})");
  // The {} sent before anyone connected is not replayed, so the first event read is this one.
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
  // 2000 events of 16 KiB come to about 31 MiB. If emit() waited for the client, the loop below
  // would hang, because reading starts after it.
  constexpr int sent = 2000;
  for (int i = 0; i < sent; ++i)
    bridge_->emit("meters", R"({"n":)" + std::to_string(i) + R"(,"pad":")" + pad + "\"}");
  // The comma closes the number, so that the prefix fits event 1999 and no longer number.
  const std::string last = R"({"n":)" + std::to_string(sent - 1) + ",";
  std::vector<std::string> events;
  // Reads up to the newest event, or gives up after 3 s without one. How many arrive depends on
  // the socket buffers, so no exact count is expected.
  while (events.empty() || !events.back().starts_with(last)) {
    auto next = slow.read(1, std::chrono::seconds(3));
    if (next.empty()) break;
    events.push_back(std::move(next.front()));
  }
  ASSERT_FALSE(events.empty());
  // Fewer events than were sent proves that some were dropped, and the newest one arriving proves
  // that the drop takes older ones.
  EXPECT_LT(events.size(), static_cast<std::size_t>(sent));
  EXPECT_THAT(events.back(), ::testing::StartsWith(last));
}

// Opens its own bridge instead of using the fixture, because both limits have to be small enough
// to reach in a test.
TEST(BridgeLimits, ClosesSilentConnectionsAndKeepsToItsConnectionCap) {
  BridgeSettings settings;
  settings.header_timeout = std::chrono::milliseconds(200);
  settings.max_connections = 2;
  auto opened = Bridge::open(std::move(settings), [](BridgeCall, Responder answer) {
    answer(BridgeAnswer::json("null"));
    return true;
  });
  ASSERT_TRUE(opened);
  std::unique_ptr<Bridge> bridge = std::move(*opened);
  std::thread loop([&] { bridge->run(); });
  // A client that sends nothing is let go once the header time is up.
  EXPECT_EQ(raw_exchange(bridge->port(), "", std::chrono::seconds(5)), "");
  {
    // Two silent connections fill the cap: the third is closed unanswered.
    const auto silent = [&] {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(bridge->port());
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      return fd;
    };
    const int first = silent();
    const int second = silent();
    // Gives the bridge time to take both connections. This pause and the 100 ms exchange below
    // stay under the 200 ms header time, so the silent pair still fills the cap when the third
    // arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A complete request with a valid token, so that the cap is what keeps it from being answered.
    const std::string request = "POST /ipc/a HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge->port()) +
                                "\r\nAuthorization: Bearer " + bridge->token() +
                                "\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(raw_status(raw_exchange(bridge->port(), request, std::chrono::milliseconds(100))), 0);
    ::close(first);
    ::close(second);
  }
  // The thread uses bridge by reference, so it is stopped and joined before bridge goes out of
  // scope.
  bridge->stop();
  loop.join();
}

TEST(BridgeChecks, TokensAreNewEachTimeAndComparedWhole) {
  const auto a = new_bridge_token();
  const auto b = new_bridge_token();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 43u);
  EXPECT_NE(*a, *b);
  // These characters need no escaping in the Authorization header or in the JSON file that carries
  // the token.
  EXPECT_EQ(a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_TRUE(same_secret(*a, *a));
  EXPECT_FALSE(same_secret(*a, *b));
  // A secret of another length is unequal too, not compared over the shared part.
  EXPECT_FALSE(same_secret(*a, a->substr(1)));
}

TEST(BridgeHandoff, WritesAPrivateFileCreatedNew) {
  vantrel::testing::TempFolder root;
  const auto first = write_bridge_file(root.path(), "http://127.0.0.1:5", "tok");
  ASSERT_TRUE(first) << first.error();
  const auto second = write_bridge_file(root.path(), "http://127.0.0.1:6", "tok2");
  ASSERT_TRUE(second) << second.error();
  // A second start in the same place succeeds, and its file holds the new address and token with
  // nothing left of the first.
  EXPECT_EQ(vantrel::testing::file_text(*second), R"({"url":"http://127.0.0.1:6","token":"tok2"})");
  struct stat st {};
  ASSERT_EQ(::stat(second->c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds. What remains lets the owner read
  // and write the token and gives others nothing.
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
