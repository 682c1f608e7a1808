/*
 * Runs the browser sign-in over real loopback sockets, with the job on a thread of its own and the
 * test playing the browser. start() launches the job, opened() waits for the page it opens and
 * takes the port, state and challenge from the address, and visit() sends requests to that port.
 * FakeSite issues the codes and answers the exchange for a token, and the job's future brings the
 * outcome. The job uses the fixture's desktop_ and cancel_, so it has to end before the fixture
 * goes; the future from std::async sees to that by waiting in its destructor.
 */
#include "site/browser_sign_in.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "platform/desktop_double.hpp"
#include "platform/tcp_socket.hpp"
#include "site/support/browser_player.hpp"
#include "site/support/fake_site.hpp"
#include "support/temp_folder.hpp"

namespace vantrel::site {
namespace {

using namespace std::chrono_literals;
using testing::FakeSite;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using Outcome = std::expected<Swapped, SignInError>;

using testing::browser_get;
using testing::SignInPage;
using testing::visit;

std::string get(const std::string& target) { return browser_get(target); }

class BrowserSignInTest : public ::testing::Test {
 protected:
  Site site() const { return Site{{"127.0.0.1", fake_.port(), false}, "testapp__", nullptr, {}}; }

  // The async policy is needed: a deferred job would not run until get(), and opened() would wait
  // for a launch that never comes. `limits` is captured by value because the parameter is gone
  // once this returns.
  std::future<Outcome> start(SignInLimits limits = {}) {
    return std::async(std::launch::async,
                      [this, limits] { return sign_in_job(site(), cancel_, desktop_, limits); });
  }

  // The page the job opened as the `count`th launch, once it has.
  SignInPage opened(std::size_t count = 1) {
    // Waits at most 500 times 10 ms, about 5 seconds. If the launch still hasn't come, at() throws
    // and the test fails there.
    for (int i = 0; i < 500 && desktop_.launches().size() < count; ++i) std::this_thread::sleep_for(10ms);
    const std::string url = desktop_.launches().at(count - 1).target;
    const std::string prefix = fmt::format("http://127.0.0.1:{}/auth/app/?port=", fake_.port());
    EXPECT_THAT(url, StartsWith(prefix));
    const SignInPage page = testing::read_sign_in_page(url);
    // Building the address again from its parts shows that it holds these three values in this
    // order and nothing more.
    EXPECT_EQ(url, fmt::format("{}{}&state={}&challenge={}", prefix, page.port, page.state, page.challenge));
    return page;
  }

  // The system's desktop, with an xdg-open of the test's own, whose body is
  // `script`, first on PATH until the test ends.
  std::shared_ptr<platform::Desktop> desktop_launching(const std::string& script) {
    // Every call writes the same file and builds PATH from the saved path_, so a second call
    // replaces the first script and doesn't lengthen PATH.
    const auto bin = folder_ / "bin";
    std::filesystem::create_directories(bin);
    // The stream is a temporary, closed at the end of this statement. The script is then complete,
    // and no longer open for writing, when it is run; Linux refuses to execute a file that is.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\n" << script << "\n";
    ::chmod((bin / "xdg-open").c_str(), 0755);
    ::setenv("PATH", (bin.string() + ":" + path_).c_str(), 1);
    return platform::make_system_desktop();
  }
  // PATH belongs to the whole process, so a later test would otherwise still find this test's
  // xdg-open.
  ~BrowserSignInTest() override { ::setenv("PATH", path_.c_str(), 1); }

  FakeSite fake_;
  // Has to stay above desktop_, which is built from its path: members are initialized in the order
  // they are declared.
  testing::TempFolder folder_;
  platform::TestDesktop desktop_{folder_.path()};
  const std::string path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Handed to each job as its stop flag. It stays true once set, so a job started later in the
  // same test would stop too.
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

TEST(Pkce, MatchesTheStandardsExample) {
  // The challenge is the SHA-256 of the verifier in unpadded base64url: 32 bytes are 256 bits,
  // which at 6 bits a character take 43 characters.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(QueryValue, FindsTheFirstDecodableKey) {
  // The first of two equal keys wins, and %2B decodes to a plus sign.
  EXPECT_EQ(query_value("a=1&state=x%2By&state=z", "state"), "x+y");
  // A bare "code" without = is passed over, and a + in a value reads as a space.
  EXPECT_EQ(query_value("code&code=a+b", "code"), "a b");
  // An empty value is still a value, unlike a missing key or a broken escape such as %zz, which
  // both give nullopt.
  EXPECT_EQ(query_value("error=", "error"), "");
  EXPECT_EQ(query_value("code=%zz", "code"), std::nullopt);
  EXPECT_EQ(query_value("", "code"), std::nullopt);
}

TEST(ComputerName, UsesTheVariableThenTheHostName) {
  // The host name as the kernel gives it, read apart from the code under test.
  std::string host;
  std::getline(std::ifstream("/proc/sys/kernel/hostname"), host);
  ASSERT_FALSE(host.empty());
  struct Case {
    const char* variable;  // COMPUTERNAME, or none
    std::string name;
  };
  // Spaces around the name are trimmed. A blank name, a byte that isn't valid UTF-8 and an unset
  // variable all fall back to the host name.
  const Case cases[] = {{"  studio pc ", "studio pc"}, {"   ", host}, {"\xff", host}, {nullptr, host}};
  for (const Case& c : cases) {
    if (c.variable) {
      ::setenv("COMPUTERNAME", c.variable, 1);
    } else {
      ::unsetenv("COMPUTERNAME");
    }
    EXPECT_EQ(computer_name(), c.name) << (c.variable ? c.variable : "unset");
  }
  ::unsetenv("COMPUTERNAME");
}

TEST_F(BrowserSignInTest, ListensOnTheLoopbackAddressOnly) {
  auto listener = listen_for_browser(desktop_);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  sockaddr_in address{};
  socklen_t size = sizeof address;
  // Asks the kernel what the socket is bound to, so the check doesn't rest on what the listener
  // says of itself. Address and port come in network byte order, hence ntohl and ntohs.
  ASSERT_EQ(::getsockname(listener->socket.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  EXPECT_EQ(address.sin_family, AF_INET);
  EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(address.sin_port), listener->port);
}

TEST_F(BrowserSignInTest, SignsInThroughTheBrowser) {
  ::setenv("COMPUTERNAME", "studio", 1);
  // COMPUTERNAME is set before the job's thread starts, so the exchange can name the app "Vantrel
  // on studio".
  auto job = start();
  const SignInPage page = opened();
  EXPECT_EQ(page.state.size(), 43u);
  EXPECT_EQ(page.challenge.size(), 43u);

  // The browser asks for its icon first, then comes back with a wrong state.
  const std::string favicon = visit(page.port, get("/favicon.ico"));
  EXPECT_THAT(favicon, StartsWith("HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"));
  EXPECT_THAT(favicon, HasSubstr("<title>Nothing here</title>"));
  EXPECT_THAT(visit(page.port, get("/?state=wrong&code=" + std::string(43, 'c'))),
              StartsWith("HTTP/1.1 400 Bad Request"));
  // The state is right here, so the method alone is what gets it refused.
  EXPECT_THAT(visit(page.port, "POST /?state=" + page.state + " HTTP/1.1\r\n\r\n"),
              StartsWith("HTTP/1.1 405"));
  EXPECT_THAT(visit(page.port, "GARBAGE\r\n\r\n"), StartsWith("HTTP/1.1 405"));
  // A head this long gets no answer at all, just a closed connection. Like the four requests
  // before it, it must not end the job: the real return below still has to work.
  EXPECT_EQ(visit(page.port, get("/?" + std::string(9000, 'x'))), "");

  // The code is issued for the page's challenge, which ties it to the verifier the job has kept to
  // itself.
  const std::string code = fake_.issue_code(page.challenge, "player@example.org");
  const std::string done = visit(page.port, get(fmt::format("/?state={}&code={}", page.state, code)));
  const std::string body =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\"><title>The Vantrel app is signed in</title><style>"
      "body{font:16px/1.5 system-ui,sans-serif;max-width:32rem;margin:15vh auto;padding:0 1rem;color:#1c1e21}"
      "@media(prefers-color-scheme:dark){body{background:#1c1e21;color:#e4e6eb}}</style></head><body><h1>The "
      "Vantrel app is signed in</h1><p>You can close this tab and go back to the app.</p></body></html>";
  // Compares the whole answer, so a header added, dropped or moved fails the test. Content-Length
  // is worked out from the expected body.
  EXPECT_EQ(done,
            fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
                        "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
                        "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: default-src 'none'; "
                        "style-src 'unsafe-inline'\r\nConnection: close\r\n\r\n{}",
                        body.size(), body));
  const Outcome outcome = job.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  EXPECT_EQ(outcome->email, "player@example.org");
  EXPECT_TRUE(fake_.takes(outcome->token));
  EXPECT_THAT(fake_.requests().back().body, HasSubstr(R"("name":"Vantrel on studio")"));
  // The verifier went to the site alone, never in the page's address.
  const std::string exchange = fake_.requests().back().body;
  // 12 is the length of the text searched for, quotes and colon included, so this lands on the
  // first character of the value.
  const auto verifier_at = exchange.find(R"("verifier":")") + 12;
  const std::string verifier = exchange.substr(verifier_at, exchange.find('"', verifier_at) - verifier_at);
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_THAT(desktop_.launches().at(0).target, Not(HasSubstr(verifier)));
  // The job has ended, and its listener with it.
  EXPECT_THAT(visit(page.port, get("/")), StartsWith("refused: "));
  ::unsetenv("COMPUTERNAME");
}

TEST_F(BrowserSignInTest, EndsWithWhatTheBrowserBrings) {
  struct Case {
    std::string query;  // after the state
    std::string status_line;
    std::string title;
    std::string error;  // the job's text
  };
  const std::string decline = sign_in_error_display(SignInError::declined());
  // Each query follows the right state, so each one ends its job. An error wins over a well-formed
  // code. Codes of 42 and 44 characters miss the length of 43, and 42 characters with %2B decode
  // to 43 but end in a plus sign. The last code has the right form but was never issued: the page
  // is served with 200, and it is the exchange with the site that fails.
  const Case cases[] = {
      {"&error=access_denied&code=" + std::string(43, 'c'), "HTTP/1.1 200 OK",
       "The Vantrel app wasn't signed in", decline},
      {"&code=" + std::string(42, 'c'), "HTTP/1.1 400 Bad Request", "The Vantrel app couldn't sign in",
       "the site's page came back without a code"},
      {"&code=" + std::string(44, 'c'), "HTTP/1.1 400 Bad Request", "The Vantrel app couldn't sign in",
       "the site's page came back without a code"},
      {"&code=" + std::string(42, 'c') + "%2B", "HTTP/1.1 400 Bad Request",
       "The Vantrel app couldn't sign in", "the site's page came back without a code"},
      {"", "HTTP/1.1 400 Bad Request", "The Vantrel app couldn't sign in",
       "the site's page came back without a code"},
      {"&code=" + std::string(43, 'c'), "HTTP/1.1 200 OK", "The Vantrel app couldn't sign in",
       "The site didn't take the sign-in: it lasts 2 minutes and works once. Try again."},
  };
  // desktop_ keeps the launches of earlier cases, so each round has to wait for the next one.
  // Asking for the first again would give the port and state of a job that has ended.
  std::size_t launches = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto job = start();
    const SignInPage page = opened(++launches);
    const std::string answer = visit(page.port, get("/?state=" + page.state + c.query));
    EXPECT_THAT(answer, StartsWith(c.status_line));
    EXPECT_THAT(answer, HasSubstr("<title>" + c.title + "</title>"));
    const Outcome outcome = job.get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(sign_in_error_display(outcome.error()), c.error);
  }
}

TEST_F(BrowserSignInTest, StopsWhenAskedEvenWhileAConnectionStalls) {
  auto job = start();
  const SignInPage page = opened();
  // A connection that never sends its head holds nothing off.
  auto stalled = platform::connect_tcp("127.0.0.1", page.port, 2s);
  ASSERT_TRUE(stalled.has_value());
  // Gives the job time to accept the stalled connection, so the stop arrives while it is waiting
  // for a head.
  std::this_thread::sleep_for(100ms);
  const auto asked = std::chrono::steady_clock::now();
  *cancel_ = true;
  // A bounded wait, so a job that ignores the flag is reported here and not by get() blocking.
  ASSERT_EQ(job.wait_for(2s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_EQ(job.get().error(), SignInError::stopped());
  EXPECT_THAT(visit(page.port, get("/")), StartsWith("refused: "));
}

TEST_F(BrowserSignInTest, TimesOutAndDropsASlowConnection) {
  // The limits are set apart so the test can tell which one acted: a head gets 300 ms, the read
  // below waits up to 1 second, and the whole sign-in lasts 1500 ms.
  auto job = start({.whole_wait = 1500ms, .each_head = 300ms, .idle_poll = 20ms});
  const SignInPage page = opened();
  auto slow = platform::connect_tcp("127.0.0.1", page.port, 2s);
  ASSERT_TRUE(slow.has_value());
  (void)platform::socket_write_all(slow->get(), "GET / HT", platform::Clock::now() + 1s);
  // Dropped at its own deadline, long before the wait ends.
  char byte = 0;
  auto closed = platform::socket_receive(slow->get(), std::span(&byte, 1), platform::Clock::now() + 1s);
  ASSERT_TRUE(closed.has_value()) << closed.error();
  // Zero bytes means the other side closed the connection. The job is still listening at that
  // point and goes on to its own timeout.
  EXPECT_EQ(*closed, 0u);
  EXPECT_EQ(job.get().error(), SignInError::timed_out());
}

TEST_F(BrowserSignInTest, RefusesAtOnceWhenTheBrowserCannotStart) {
  // This error is ENOENT, number 2 on Linux, which is the number shown in the text.
  desktop_.fail_launches_with(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(sign_in_error_display(start().get().error()), "couldn't open the browser (error 2)");

  // A launcher that finds no desktop says so with its exit status.
  for (const int status : {3, 4}) {
    auto desktop = desktop_launching(fmt::format("exit {}", status));
    // The lambda borrows `desktop`, which is declared before `job` and so destroyed after it. The
    // future's destructor has waited for the thread by then.
    auto job = std::async(std::launch::async, [&] { return sign_in_job(site(), cancel_, *desktop); });
    // FAIL() returns from the test, and the future's destructor then waits for the job. Setting
    // the flag first lets the job stop early instead of running to its full time limit.
    if (job.wait_for(5s) != std::future_status::ready) {
      *cancel_ = true;
      FAIL() << "still waiting for the browser";
    }
    EXPECT_EQ(sign_in_error_display(job.get().error()),
              fmt::format("couldn't open the browser (error {})", status));
  }
}

TEST_F(BrowserSignInTest, TheBrowserProcessDoesNotHoldThePort) {
  // A browser that lingers: an xdg-open of our own that notes the address
  // and waits.
  const auto noted = folder_ / "opened";
  // The address is written to a side file and then renamed, so the loop below can't find `noted`
  // half written. exec turns the shell itself into the sleep, which keeps any descriptor the
  // launch let through. A listening socket among them would hold the port open for those 6
  // seconds, even after the job closed its own.
  auto desktop = desktop_launching(
      fmt::format("echo \"$1\" > {0}.part && mv {0}.part {0}\nexec sleep 6", noted.string()));
  auto job = std::async(std::launch::async, [&] { return sign_in_job(site(), cancel_, *desktop); });
  for (int i = 0; i < 500 && !std::filesystem::exists(noted); ++i) std::this_thread::sleep_for(10ms);
  std::string url;
  std::getline(std::ifstream(noted), url);
  // The port is taken from the address the script noted, since this test uses the system's desktop
  // and desktop_ records no launch.
  const auto port =
      static_cast<std::uint16_t>(std::stoi(*query_value(url.substr(url.find('?') + 1), "port")));
  *cancel_ = true;
  EXPECT_EQ(job.get().error(), SignInError::stopped());
  // The browser still runs, yet the port refuses at once.
  EXPECT_THAT(visit(port, get("/")), StartsWith("refused: "));
}

}  // namespace
}  // namespace vantrel::site
