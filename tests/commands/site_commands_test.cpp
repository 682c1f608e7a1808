#include "commands/site_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <fmt/format.h>

#include "platform/credential_store_double.hpp"
#include "site/account.hpp"
#include "site/support/browser_player.hpp"
#include "site/support/fake_site.hpp"
#include "studio_bridge.hpp"

namespace vantrel::commands {
namespace {

using namespace std::chrono_literals;
using testing::FakeSite;
using ::testing::HasSubstr;
using testing::Reply;
using ::testing::StartsWith;

// The inner quotes are part of the text: a command's error is a JSON string, and the body is
// compared byte for byte.
const std::string revoked_text =
    R"("Vantrel doesn't take this app's sign-in any more (it was signed out on your profile page, or by a )"
    R"(password reset). Sign in again.")";

class SiteCommandsTest : public ::testing::Test {
 protected:
  // The studio with an account of a site at `address`.
  testing::HttpClient& start(const std::string& address) {
    site::AccountSettings settings;
    settings.site_address = address;
    settings.default_address = "https://vantrel.example";
    settings.app_token_prefix = std::string(testing::test_token_prefix);
    // Shared with the account, so a test can fill the store before the start, read it later or
    // make its writes fail.
    settings.credentials = store_;
    auto account = site::Account::start(std::move(settings));
    EXPECT_TRUE(account.has_value());
    account_ = std::shared_ptr<site::Account>(std::move(*account));
    // Done before the bridge starts, so the account is in place for the first call. The fixture
    // keeps its own share, because target() and some tests read the site's address from it.
    studio_.states().manage(account_);
    return studio_.start();
  }
  testing::HttpClient& start() { return start(fake_.address()); }

  // `email` goes in as JSON, so one format serves both states: null when signed out, a string with
  // its quotes when signed in. It fits only an account with nothing unreachable, a kept token and
  // no sign-in running.
  std::string status(const std::string& email) const {
    return fmt::format(
        R"({{"email":{},"site":"127.0.0.1:{}","unreachable":null,"kept":true,"signingIn":false}})", email,
        fake_.port());
  }
  // The name the token is stored under. It reads account_, so it works only after start().
  std::string target() const { return site::sign_in_target(account_->site().address); }

  // Plays the browser through the `count`th sign-in page the studio opens.
  void approve_sign_in(std::size_t count, const std::string& email) {
    // Waits up to 5 s (500 times 10 ms), because the page is opened from another thread. Launches
    // add up over a test, so its second sign-in has count 2 and index 1. If the page never came,
    // at() throws.
    for (int i = 0; i < 500 && studio_.desktop().launches().size() < count; ++i)
      std::this_thread::sleep_for(10ms);
    const auto page = testing::read_sign_in_page(studio_.desktop().launches().at(count - 1).target);
    // The code is issued for the challenge found in the page's address, and the state goes back
    // unchanged with it, as a browser sent back from the site would do.
    const std::string code = fake_.issue_code(page.challenge, email);
    const std::string done =
        testing::visit(page.port, testing::browser_get(fmt::format("/?state={}&code={}", page.state, code)));
    EXPECT_THAT(done, StartsWith("HTTP/1.1 200 OK"));
  }

  // The order of these members matters: they are destroyed from the last to the first, so studio_
  // stops its bridge and joins the thread before the account, the store and the fake site go.
  FakeSite fake_;
  std::shared_ptr<platform::MemoryCredentialStore> store_ =
      std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<site::Account> account_;
  StudioBridge studio_;
};

TEST_F(SiteCommandsTest, SignsInUsesTheSiteAndSignsOut) {
  auto& client = start();
  EXPECT_EQ(client.call("account").body, status("null"));

  // The call answers only after the browser's part is done, so it can't run on this thread.
  // `client` is left alone here until get() returns.
  auto signing_in = std::async(std::launch::async, [&] { return client.call("sign_in"); });
  approve_sign_in(1, "player@example.org");
  const auto signed_in = signing_in.get();
  EXPECT_EQ(signed_in.status, 200);
  EXPECT_EQ(signed_in.body, status(R"("player@example.org")"));
  const std::string token = store_->item(target()).value().secret;
  EXPECT_TRUE(fake_.takes(token));

  fake_.set_file("77", "own score bytes");
  struct Case {
    std::string command, args, reply;
  };
  // `practice` takes a session as an object or as an array of its values in the order id, day,
  // startedAt, score, seconds. A speed of 72.25 comes back with one decimal, as 72.3, from
  // `played_clean` and again in the progress asked for after it.
  const Case cases[] = {
      {"scores", R"({"search":"riff","page":0})",
       R"([{"id":12,"title":"riff page 1","documentName":"a.gp","uploadDate":null,"lastOpened":null},)"
       R"({"id":13,"title":null,"documentName":"b.xml","uploadDate":"2026-01-02","lastOpened":null}])"},
      {"score_file", R"({"id":"77"})", "own score bytes"},
      {"score_catalog", "{}",
       R"({"divisions":[{"id":"rhythm","name":"Rhythm","instrument":"guitar"}],"exercises":[{"id":"exercise-strum-1",)"
       R"("title":"Strumming","division":"rhythm","level":"easy","goal":null,"bars":null,"time":null}],"demos":[)"
       R"({"id":"vantrel-demo-1","title":"Night Drive"},{"id":"vantrel-demo-2","title":"Low Tide Shuffle"},)"
       R"({"id":"vantrel-demo-3","title":"Ember Waltz"},{"id":"vantrel-demo-4","title":"Signal Fire"}]})"},
      {"played_clean", R"({"exercise":"exercise-strum-1","speed":72.25})",
       R"({"speed":72.3,"improved":true})"},
      {"exercise_progress", "{}",
       R"({"progress":[{"exercise":"exercise-strum-1","speed":72.3,"date":null}],)"
       R"("goals":[{"exercise":"exercise-strum-1","bpm":90.0}]})"},
      {"practice",
       R"({"sessions":[{"id":"s1","day":"2026-12-26","startedAt":1766700000,"score":"77","seconds":60},)"
       R"(["s2","2026-12-26",1766700100,"",30]]})",
       R"({"saved":["s1"],"rejected":["s2"]})"},
      {"practice", R"({"sessions":[]})", R"({"saved":[],"rejected":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const auto reply = client.call(c.command, c.args);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, c.reply);
  }
  EXPECT_EQ(fake_.requests().back().path, "/api/practice/sessions");  // none sent for no sessions

  // Refused at once, without opening a page, so it needs no thread of its own.
  EXPECT_EQ(client.call("sign_in").body, R"("The app is signed in already: sign it out first.")");
  EXPECT_EQ(client.call("sign_out").body, "null");
  // Signing out has to work at both ends: the site no longer takes the token, and the store no
  // longer has it.
  EXPECT_FALSE(fake_.takes(token));
  EXPECT_FALSE(store_->item(target()));
  EXPECT_EQ(client.call("account").body, status("null"));
}

// Wrong arguments get their own text although nobody is signed in, so they are checked before the
// sign-in is. `sign_out` and `cancel_sign_in` succeed with nothing to do.
TEST_F(SiteCommandsTest, RefusesWhatNeedsASignInWithoutARequest) {
  auto& client = start();
  std::string hundred_and_one = R"({"sessions":[)";
  // Counts from 0 to 100 inclusive, which makes 101 sessions, one above the limit.
  for (int i = 0; i <= 100; ++i) {
    hundred_and_one += fmt::format(R"({}["s{}","2026-12-26",1,"12",1])", i == 0 ? "" : ",", i);
  }
  hundred_and_one += "]}";
  struct Case {
    std::string command, args;
    long status;
    std::string reply;
  };
  const Case cases[] = {
      {"scores", R"({"search":"","page":1})", 422, R"("Sign in to Vantrel first.")"},
      {"exercise_progress", "{}", 422, R"("Sign in to Vantrel first.")"},
      {"played_clean", R"({"exercise":"exercise-strum-1","speed":80})", 422,
       R"("Sign in to Vantrel first.")"},
      {"practice", R"({"sessions":[]})", 422, R"("Sign in to Vantrel first.")"},
      {"played_clean", R"({"exercise":"exercise-","speed":80})", 422,
       R"("exercise- isn't an exercise on Vantrel.")"},
      {"played_clean", R"({"exercise":"vantrel-demo-1","speed":80})", 422,
       R"("vantrel-demo-1 isn't an exercise on Vantrel.")"},
      {"practice", hundred_and_one, 422, R"("100 sessions at most go at once.")"},
      {"scores", R"({"search":"","page":1.0})", 422,
       R"("invalid args `page` for command `scores`: invalid type: floating point `1.0`, expected u32")"},
      {"practice", R"({"sessions":{}})", 422,
       R"("invalid args `sessions` for command `practice`: invalid type: map, expected a sequence")"},
      {"sign_out", "{}", 200, "null"},
      {"cancel_sign_in", "{}", 200, "null"},
  };
  for (const Case& c : cases) {
    // Cut to 60 characters because the arguments with 101 sessions would flood the trace.
    SCOPED_TRACE(c.command + " " + c.args.substr(0, 60));
    const auto reply = client.call(c.command, c.args);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
  }
  // Has to stand before the calls below, which do reach the fake site.
  EXPECT_TRUE(fake_.requests().empty());

  // What needs no sign-in goes without a token.
  fake_.set_file("exercise-strum-1", "exercise bytes");
  EXPECT_EQ(client.call("score_file", R"({"id":"exercise-strum-1"})").body, "exercise bytes");
  EXPECT_FALSE(fake_.requests().back().header("authorization"));
  EXPECT_EQ(client.call("score_file", R"({"id":"exercise-"})").body,
            R"("\"exercise-\" isn't a score on Vantrel.")");
  fake_.force("/exercises/exercises.json", Reply{503, {}, {}});
  EXPECT_EQ(client.call("score_catalog").body,
            R"("Vantrel had a problem (HTTP 503). Try again in a minute.")");
}

TEST_F(SiteCommandsTest, ARevokedTokenSignsOutWithItsText) {
  const std::string token = fake_.issue_token("player@example.org");
  // The name is written out because target() needs the account, which start() has yet to make.
  // With the token stored first, the account starts signed in and no browser is needed.
  store_->put("Vantrel: " + fake_.address(), {token, "player@example.org"});
  auto& client = start();
  EXPECT_EQ(client.call("account").body, status(R"("player@example.org")"));
  fake_.revoke(token);
  const auto reply = client.call("scores", R"({"search":"x","page":1})");
  EXPECT_EQ(reply.status, 422);
  EXPECT_EQ(reply.body, revoked_text);
  // The refused call itself signed the app out, here and in the store; no `sign_out` was sent.
  EXPECT_EQ(client.call("account").body, status("null"));
  EXPECT_FALSE(store_->item(target()));
}

TEST_F(SiteCommandsTest, SignOutStandsWhenTheSiteCannotBeTold) {
  // The fake site ends with the inner block, so the address names a port where connections are
  // refused.
  std::string address;
  {
    FakeSite gone;
    address = gone.address();
  }
  const std::string token = "testapp__" + std::string(43, 't');
  store_->put("Vantrel: " + address, {token, "player@example.org"});
  auto& client = start(address);
  const auto port = account_->site().address.port;
  // The reply is an error text, yet the sign-out holds: the next call finds no email.
  EXPECT_EQ(client.call("sign_out").body,
            fmt::format(
                R"("Signed out here, but Vantrel couldn't be told (Couldn't reach 127.0.0.1:{}: Connection )"
                R"(refused). Sign this computer out on your profile page there too.")",
                port));
  // status() would name the port of fake_, which this account doesn't use, so only the start of
  // the body is compared.
  EXPECT_THAT(client.call("account").body, StartsWith(R"({"email":null,)"));
}

TEST_F(SiteCommandsTest, ASignInCanBeStoppedAndRunsOnceAtATime) {
  auto& client = start();
  // `client` is busy with the waiting sign-in, so the calls beside it need a client of their own.
  auto other = studio_.another_client();
  auto first = std::async(std::launch::async, [&] { return client.call("sign_in"); });
  // An opened page shows that the sign-in is under way; without this wait the calls below could
  // arrive before it.
  for (int i = 0; i < 500 && studio_.desktop().launches().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_THAT(other.call("account").body, HasSubstr(R"("signingIn":true)"));
  EXPECT_EQ(other.call("sign_in").body, R"("Signing in already: finish in the browser, or stop it first.")");
  EXPECT_EQ(other.call("cancel_sign_in").body, "null");
  const auto stopped = first.get();
  EXPECT_EQ(stopped.status, 422);
  EXPECT_EQ(stopped.body, R"("Signing in stopped.")");
  EXPECT_THAT(other.call("account").body, HasSubstr(R"("signingIn":false)"));

  // A stop sent while no sign-in ran doesn't stop the next one.
  EXPECT_EQ(other.call("cancel_sign_in").body, "null");
  auto second = std::async(std::launch::async, [&] { return client.call("sign_in"); });
  // The stopped sign-in opened page 1, so this one is page 2.
  approve_sign_in(2, "player@example.org");
  EXPECT_EQ(second.get().body, status(R"("player@example.org")"));
}

TEST_F(SiteCommandsTest, ASignInThatCannotBeKeptSaysSo) {
  // Only keeping the token fails: the sign-in still answers 200 with the email, and `kept` turns
  // false.
  store_->fail_writes("the keyring is locked");
  auto& client = start();
  auto signing_in = std::async(std::launch::async, [&] { return client.call("sign_in"); });
  approve_sign_in(1, "player@example.org");
  const auto reply = signing_in.get();
  EXPECT_EQ(reply.status, 200);
  EXPECT_THAT(reply.body, HasSubstr(R"("email":"player@example.org")"));
  EXPECT_THAT(reply.body, HasSubstr(R"("kept":false)"));
}

}  // namespace
}  // namespace vantrel::commands
