/*
 * Sends requests through http_request to servers on the loopback address and checks the answer or
 * the exact error text. The plain cases build a Site without an HTTPS client and mostly let a
 * server write a scripted answer byte for byte. The HTTPS cases share one temporary folder and one
 * set of certificates, made before the first of them and deleted after the last. A LoopbackServer
 * runs its handler on its own thread, so what a handler touches must outlive that server.
 */
#include "site/http_transport.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <openssl/conf.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "site/site_api.hpp"
#include "site/support/fake_site.hpp"
#include "site/support/loopback_server.hpp"
#include "site/support/test_certificates.hpp"
#include "support/temp_folder.hpp"

namespace vantrel::site {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::Reply;
using testing::SeenRequest;
using testing::Stream;

// The false in the address and the null client go together: this Site speaks plain HTTP, while
// https_site below sets true and brings a client. With no limits given, the defaults of
// PlainHttpLimits apply.
Site plain_site(std::uint16_t port, PlainHttpLimits limits = {}) {
  return Site{{"127.0.0.1", port, false}, "testapp__", nullptr, limits};
}

SiteRequest get(std::string path) { return {"GET", std::move(path), {}, {}}; }

// A server that reads the request, then writes `script` and closes.
LoopbackServer scripted(std::string script, std::vector<SeenRequest>* seen = nullptr) {
  // Returned as a temporary, so the server is built in the caller's variable; its copying is
  // deleted, and its thread holds a pointer to it. The script moves into the handler and is
  // written again for each connection.
  return LoopbackServer([script = std::move(script), seen](Stream& stream) {
    auto request = testing::read_request(stream);
    // The pushes take no lock, so a caller may read the list only once the server is gone and its
    // thread joined.
    if (request && seen) seen->push_back(*request);
    (void)stream.write(script);
  });
}

TEST(HttpRequest, RefusesABadPathOrHeaderBeforeSending) {
  // Nothing has to listen on port 1: the expected errors are about the request itself, and an
  // attempt to connect would end in a different text.
  const Site site = plain_site(1);
  EXPECT_EQ(http_request(site, get("/api/search?search=a b")).error(),
            "\"/api/search?search=a b\" isn't a path");
  EXPECT_EQ(http_request(site, get("")).error(), "\"\" isn't a path");
  EXPECT_EQ(http_request(site, get("api")).error(), "\"api\" isn't a path");
  EXPECT_EQ(http_request(site, get("/a\x7f")).error(), "\"/a\\u{7f}\" isn't a path");
  SiteRequest request = get("/");
  // The first header is fine and the second isn't, so the error has to name the right one. A line
  // break in a value would start a new line in the request head.
  request.headers = {{"Accept", "*/*"}, {"X-Note", "one\ntwo"}};
  EXPECT_EQ(http_request(site, request).error(), "the X-Note header has a line break in it");
}

TEST(HttpRequest, WritesThePlainRequestHead) {
  std::vector<SeenRequest> seen;
  {
    // One server takes all three requests in turn, as a new connection each time. The block ends
    // its life, which joins its thread, before the list is read below.
    auto server = scripted("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", &seen);
    SiteRequest request{"DELETE", "/api/user/app/token", {{"Accept", "application/json"}}, {}};
    ASSERT_TRUE(http_request(plain_site(server.port()), request).has_value());
    ASSERT_TRUE(http_request(plain_site(server.port()), get("/x?y=1")).has_value());
    request = {"POST", "/p", {{"Content-Type", "application/json"}}, "{\"a\":1}"};
    ASSERT_TRUE(http_request(plain_site(server.port()), request).has_value());
  }
  ASSERT_EQ(seen.size(), 3u);
  // The check stops after the colon because the system picks the port, which differs from run to
  // run.
  EXPECT_TRUE(seen[0].head.starts_with("DELETE /api/user/app/token HTTP/1.1\r\nHost: 127.0.0.1:"));
  // Together with the check of the start this pins down the order: Host, the transport's own
  // headers, the caller's headers, then the length. A DELETE without a body still states a length
  // of 0.
  EXPECT_TRUE(
      seen[0].head.ends_with("\r\nConnection: close\r\nAccept-Encoding: identity\r\nAccept: "
                             "application/json\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(seen[1].target, "/x?y=1");
  // A GET without a body states no length at all, unlike the DELETE above.
  EXPECT_FALSE(seen[1].header("content-length"));
  EXPECT_EQ(seen[2].body, "{\"a\":1}");
  // The body {"a":1} is 7 bytes long.
  EXPECT_EQ(seen[2].header("content-length"), "7");
}

TEST(HttpRequest, ReadsScriptedAnswers) {
  struct Case {
    const char* name;
    std::string script;
    std::string result;  // the body, or the failure
    bool fails;
  };
  // A body of exactly the largest allowed size; the cases add one byte or a second copy to go over
  // it.
  const std::string big(max_answer_body, 'b');
  // The chunk size 1800001 is hexadecimal for 25165825, one byte more than 24 MiB, and has to
  // match the length of big plus the "!". It's written by hand, so a change of max_answer_body
  // means changing it too. The "bad length" case expects a length that isn't a number to be
  // ignored, with the body running until the connection closes.
  const Case cases[] = {
      {"interim then answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       "ok", false},
      {"chunk extensions",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r\nabcd\r\n5\r\nefghi\r\n0\r\n\r\n",
       "abcdefghi", false},
      {"broken chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nno\r\n",
       "the site's answer has a broken chunk", true},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "the site's answer was cut short",
       true},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: ten\r\n\r\nto the end", "to the end", false},
      {"exactly the cap", "HTTP/1.1 200 OK\r\n\r\n" + big, big, false},
      {"one byte over", "HTTP/1.1 200 OK\r\n\r\n" + big + "!", "the site's answer is too big", true},
      {"long chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1800001\r\n" + big + "!\r\n0\r\n\r\n",
       "the site's answer is too big", true},
      {"declared over the cap", "HTTP/1.1 200 OK\r\nContent-Length: 30000000\r\n\r\n" + big + big,
       "the site's answer is too big", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh server, and so a fresh port, which is stopped at the end of the
    // round.
    auto server = scripted(c.script);
    auto answer = http_request(plain_site(server.port()), get("/"));
    if (c.fails) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), c.result);
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(answer->status, 200);
      // Compared inside EXPECT_TRUE so that a mismatch doesn't print two bodies of many megabytes,
      // as EXPECT_EQ would.
      EXPECT_TRUE(answer->body == c.result);
    }
  }
}

TEST(HttpRequest, StopsAtTheLengthAndTimesOutAnAnswerThatNeverComes) {
  // Answers, then keeps the connection open until the server stops.
  LoopbackServer holding([](Stream& stream) {
    (void)testing::read_request(stream);
    (void)stream.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // The server closes the socket only after the handler returns, so this sleep is what keeps the
    // connection open.
    std::this_thread::sleep_for(1500ms);
  });
  // All three limits are shorter than the 1500 ms the first server holds on. A client that waited
  // for the close, and didn't stop after the 2 bytes the length declares, couldn't finish in time.
  PlainHttpLimits short_limits{1000ms, 400ms, 800ms};
  const auto start = std::chrono::steady_clock::now();
  auto whole = http_request(plain_site(holding.port(), short_limits), get("/"));
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(whole->body, "ok");
  // Well before the site closes the connection.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);

  LoopbackServer silent([](Stream& stream) {
    (void)testing::read_request(stream);
    // Longer than the 400 ms and 800 ms limits, so the client gives up before the server closes. A
    // close would be a different failure from a time-out.
    std::this_thread::sleep_for(1000ms);
  });
  const auto address = fmt::format("127.0.0.1:{}", silent.port());
  EXPECT_EQ(http_request(plain_site(silent.port(), short_limits), get("/")).error(),
            "Couldn't reach " + address + ": timed out");

  // Bytes keep coming, each read in time, but the whole exchange runs out.
  LoopbackServer dribbling([&](Stream& stream) {
    (void)testing::read_request(stream);
    (void)stream.write("HTTP/1.1 200 OK\r\n\r\n");
    // Up to 20 bytes at 100 ms apart take 2 seconds, well past the limits, while the gaps stay far
    // below them. The answer has no length, so the client can't know it's complete before the
    // close. Checking stopping() ends the loop early once the server is being destroyed, whose
    // destructor waits for this handler.
    for (int i = 0; i < 20 && !dribbling.stopping(); ++i) {
      (void)stream.write("x");
      std::this_thread::sleep_for(100ms);
    }
  });
  EXPECT_EQ(http_request(plain_site(dribbling.port(), short_limits), get("/")).error(),
            fmt::format("Couldn't reach 127.0.0.1:{}: timed out", dribbling.port()));
}

TEST(HttpRequest, NamesTheSiteWhenNothingAnswers) {
  std::uint16_t closed_port = 0;
  {
    // The temporary server is destroyed at the end of this statement. What remains is a port
    // number that was free a moment ago and that nothing listens on now, so the connection is
    // refused.
    closed_port = LoopbackServer([](Stream&) {}).port();
  }
  auto answer = http_request(plain_site(closed_port), get("/"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), fmt::format("Couldn't reach 127.0.0.1:{}: Connection refused", closed_port));
}

// Shares one folder and one set of certificates between all its tests, because making them runs
// the openssl command several times. Tests must treat both as read-only; one that needs other TLS
// settings changes a copy.
class HttpsRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder comes first because the certificates are written into it, and it goes last in the
    // teardown.
    folder_ = new testing::TempFolder();
    certificates_ = new testing::TestCertificates(testing::make_test_certificates(folder_->path()));
  }
  static void TearDownTestSuite() {
    delete certificates_;
    delete folder_;
  }

  // Connects by the name localhost, which the good certificate is made out to. The test authority
  // is added to those the client accepts; without it even that certificate would be refused, since
  // no system knows this authority.
  static Site https_site(std::uint16_t port) {
    return Site{{"localhost", port, true},
                "testapp__",
                platform::make_system_https_client({.extra_authorities = certificates_->authority}),
                {}};
  }

  static testing::TempFolder* folder_;
  static testing::TestCertificates* certificates_;
};

testing::TempFolder* HttpsRequestTest::folder_ = nullptr;
testing::TestCertificates* HttpsRequestTest::certificates_ = nullptr;

TEST_F(HttpsRequestTest, TalksToASiteWithATrustedCertificate) {
  std::vector<SeenRequest> seen;
  std::mutex seen_mutex;
  // The reply puts "made " before the body it received, so the answer also proves that the
  // request's body arrived whole.
  LoopbackServer server(LoopbackServer::http(
                            [](const SeenRequest& r) {
                              return Reply{201, "made " + r.body, {}};
                            },
                            &seen, &seen_mutex),
                        certificates_->localhost);
  SiteRequest request{"POST",
                      "/api/practice/sessions",
                      {{"Accept", "application/json"}, {"Content-Type", "application/json"}},
                      "{}"};
  auto answer = http_request(https_site(server.port()), request);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, "made {}");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("accept"), "application/json");
  // An Expect header would ask for an interim answer first, which this handler never gives.
  EXPECT_FALSE(seen[0].header("expect"));
  // Here no encoding is asked for at all, whereas the plain transport sends "identity".
  EXPECT_FALSE(seen[0].header("accept-encoding"));

  // A 204 has no body, and the client must take it as a normal answer and not as one cut short.
  LoopbackServer deleting(LoopbackServer::http([](const SeenRequest&) {
                            return Reply{204, {}, {}};
                          }),
                          certificates_->localhost);
  auto deleted = http_request(https_site(deleting.port()), {"DELETE", "/api/user/app/token", {}, {}});
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  EXPECT_EQ(deleted->status, 204);
}

TEST_F(HttpsRequestTest, TheSitesApiWorksOverHttps) {
  // Runs the API calls against the fake site over TLS, using the same certificate as the tests
  // above.
  testing::FakeSite fake(certificates_->localhost);
  const Site site = https_site(fake.port());
  auto catalog = fetch_catalog(site);
  ASSERT_TRUE(catalog.has_value()) << catalog.error().text;
  EXPECT_EQ(catalog->exercises.size(), 1u);
  const std::string token = fake.issue_token("player@example.org");
  auto scores = search_scores(site, token, "riff", 2);
  ASSERT_TRUE(scores.has_value()) << scores.error().text;
  EXPECT_EQ(scores->size(), 2u);
  // The last request is the score search only as long as no other call comes in between, so these
  // two checks must stay ahead of the revoke.
  EXPECT_EQ(fake.requests().back().header("authorization"), "Bearer " + token);
  EXPECT_EQ(fake.requests().back().header("host"), fmt::format("localhost:{}", fake.port()));
  EXPECT_TRUE(revoke_token(site, token).has_value());
  // The same search as before, now with a token the site no longer takes, has to come back as a
  // revoked sign-in.
  EXPECT_EQ(search_scores(site, token, "riff", 2).error(), SignInError::revoked());
}

TEST_F(HttpsRequestTest, RefusesCertificatesItCannotTrust) {
  // Each certificate fails for one reason only. The first is signed by the accepted authority but
  // made out to another name; the second has the right name but no authority behind it.
  for (const testing::TlsFiles* files : {&certificates_->wrong_name, &certificates_->self_signed}) {
    int answered = 0;
    LoopbackServer server(LoopbackServer::http([&](const SeenRequest&) {
                            ++answered;
                            return Reply{200, "secret", {}};
                          }),
                          *files);
    auto answer = http_request(https_site(server.port()), get("/"));
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with(fmt::format("Couldn't reach localhost:{}: ", server.port())))
        << answer.error();
    // The handler counts a request only after reading it in full, so 0 means that nothing of use
    // got through before the client gave up.
    EXPECT_EQ(answered, 0);
  }
}

// OpenSSL's own policy refuses TLS below 1.2 at its usual security level,
// which would hide whether the client asks for 1.2 itself: while this value
// lives, the process's policy lets every version through.
class OpenTlsPolicy {
 public:
  explicit OpenTlsPolicy(const std::filesystem::path& folder) {
    // OpenSSL loads the system's policy once, on first use; it must have
    // done so before ours is loaded, or it would load over ours later.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    const auto file = folder / "open-policy.cnf";
    // The sections lead from one to the next: init names ssl, ssl names open, and open holds the
    // settings new TLS contexts start with. The temporary stream is closed at the end of the
    // statement, so the file is complete when it's loaded.
    std::ofstream(file) << "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = open\n"
                           "[open]\nCipherString = DEFAULT:@SECLEVEL=0\nMinProtocol = TLSv1\n";
    loaded_ = CONF_modules_load_file(file.c_str(), nullptr, 0) == 1;
  }
  ~OpenTlsPolicy() { CONF_modules_load_file(nullptr, nullptr, 0); }  // the system's policy again
  // The destructor resets a policy of the whole process, so a copy going away would end the open
  // policy too early.
  OpenTlsPolicy(const OpenTlsPolicy&) = delete;
  OpenTlsPolicy& operator=(const OpenTlsPolicy&) = delete;
  // False when OpenSSL didn't take the file. The test stops then, as its result would say nothing
  // about the client.
  bool loaded() const { return loaded_; }

 private:
  bool loaded_ = false;
};

// The version a client with no floor of its own agrees on with the server.
int version_agreed_without_a_floor(std::uint16_t port) {
  // Returns 0 when the connection or the handshake fails. It has to run while an OpenTlsPolicy
  // lives, because the new context takes its defaults from the process's policy.
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  int version = 0;
  // A client context doesn't check the server's certificate unless told to, so the test authority
  // isn't needed here.
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && context) {
    SSL* tls = SSL_new(context);
    SSL_set_fd(tls, socket);
    if (SSL_connect(tls) == 1) version = SSL_version(tls);
    SSL_free(tls);
  }
  SSL_CTX_free(context);
  ::close(socket);
  return version;
}

TEST_F(HttpsRequestTest, RefusesTlsBelowOneTwo) {
  // Must come before the server and the clients below, since a context picks up the policy when
  // it's created.
  OpenTlsPolicy open_policy(folder_->path());
  ASSERT_TRUE(open_policy.loaded());
  // A copy, so that the adjustment doesn't reach the certificates the other tests share.
  testing::TlsFiles old_tls = certificates_->localhost;
  // Equal lower and upper bounds make the server offer TLS 1.1 and nothing else. Level 0 is needed
  // as well, because higher levels can rule that version out.
  old_tls.adjust = [](SSL_CTX* context) {
    SSL_CTX_set_security_level(context, 0);
    SSL_CTX_set_min_proto_version(context, TLS1_1_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_1_VERSION);
  };
  int answered = 0;
  LoopbackServer server(LoopbackServer::http([&](const SeenRequest&) {
                          ++answered;
                          return Reply{200, "secret", {}};
                        }),
                        old_tls);
  // Nothing but the client's own floor stands in the way.
  ASSERT_EQ(version_agreed_without_a_floor(server.port()), TLS1_1_VERSION);
  auto answer = http_request(https_site(server.port()), get("/"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with(fmt::format("Couldn't reach localhost:{}: ", server.port())))
      << answer.error();
  // The trial handshake above doesn't count here: it closes without sending a request, so the
  // handler returns before it answers.
  EXPECT_EQ(answered, 0);
}

TEST_F(HttpsRequestTest, NeverFollowsARedirect) {
  // The target has the same accepted certificate and really serves the path, so a client that
  // followed the redirect would get through and leave a request behind.
  testing::FakeSite elsewhere(certificates_->localhost);
  LoopbackServer redirecting(LoopbackServer::http([&](const SeenRequest&) {
                               return Reply{302, {}, {{"Location", elsewhere.address() + "/api/search"}}};
                             }),
                             certificates_->localhost);
  SiteRequest request = get("/api/search");
  // A followed redirect could carry this token to another address, which is the harm the test
  // guards against.
  request.headers = {{"Authorization", "Bearer testapp__secret"}};
  auto answer = http_request(https_site(redirecting.port()), request);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 302);
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(HttpsRequestTest, CapsTheBodyWhileReading) {
  const std::string big(max_answer_body, 'b');
  // The largest allowed size must pass and one byte more must fail, each with a declared length
  // and with chunks.
  for (const std::size_t size : {max_answer_body, max_answer_body + 1}) {
    for (const bool chunked : {false, true}) {
      SCOPED_TRACE(fmt::format("{} bytes{}", size, chunked ? ", chunked" : ""));
      LoopbackServer server(
          [&](Stream& stream) {
            (void)testing::read_request(stream);
            // The chunked form has no Content-Length, so the client learns the size from the body
            // itself. The whole body is one chunk, with its size in hexadecimal. Failed writes are
            // ignored because the client may hang up as soon as it sees too much.
            if (chunked) {
              (void)stream.write(
                  fmt::format("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n{:x}\r\n", size));
              (void)stream.write(std::string(size, 'b'));
              (void)stream.write("\r\n0\r\n\r\n");
            } else {
              (void)stream.write(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", size));
              (void)stream.write(std::string(size, 'b'));
            }
          },
          certificates_->localhost);
      auto answer = http_request(https_site(server.port()), get("/"));
      if (size == max_answer_body) {
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(answer->body.size(), size);
      } else {
        EXPECT_EQ(answer.error(), "the site's answer is too big");
      }
    }
  }
}

}  // namespace
}  // namespace vantrel::site
