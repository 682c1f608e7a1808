/*
 * Runs the calls of the site's API against a fake site over plain HTTP and checks both directions:
 * the request the fake recorded, and the value or error handed back. The fake normally behaves
 * like a working site that issues, accepts and revokes tokens; force() makes one path give a set
 * reply, to reach statuses and bodies it wouldn't send itself. Much of the checking is about which
 * failures count as a revoked sign-in and which become a text for the user.
 */
#include "site/site_api.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "site/support/fake_site.hpp"

namespace vantrel::site {
namespace {

using testing::FakeSite;
using testing::Reply;

// Gives each test a fresh fake site with one token already issued, so requests() counts from zero
// and a revoked token can't leak into the next test.
class SiteApiTest : public ::testing::Test {
 protected:
  Site site() const { return Site{{"127.0.0.1", fake_.port(), false}, "testapp__", nullptr, {}}; }
  // An error of another kind gives a marker instead of its text, so a comparison with an expected
  // message fails visibly.
  std::string other(const SignInError& e) const {
    return e.kind == SignInError::Kind::other ? e.text : "(not other)";
  }
  std::size_t requests() const { return fake_.requests().size(); }

  FakeSite fake_;
  // Must stay below fake_: members are initialised in the order they're declared, and this one
  // calls fake_.
  std::string token_ = fake_.issue_token("player@example.org");
};

TEST_F(SiteApiTest, DownloadsScoresWithTheTokenOnlyForOwnUploads) {
  fake_.set_file("12345", "own score");
  fake_.set_file("exercise-strum-1", "exercise score");
  auto own = download_score(site(), "12345", token_);
  ASSERT_TRUE(own.has_value()) << other(own.error());
  EXPECT_EQ(*own, "own score");
  // The token is passed here too, but the request goes out without it, as the missing
  // authorization header further down shows.
  auto exercise = download_score(site(), "exercise-strum-1", token_);
  ASSERT_TRUE(exercise.has_value());
  EXPECT_EQ(*exercise, "exercise score");
  const auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/document/download?id=12345");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer " + token_);
  EXPECT_FALSE(seen[1].header("authorization"));
  for (const auto& request : seen) {
    EXPECT_EQ(request.header("accept"), "*/*");
    EXPECT_EQ(request.header("user-agent"), "Vantrel/0.1.0");
    EXPECT_FALSE(request.header("content-type"));
  }

  fake_.revoke(token_);
  EXPECT_EQ(download_score(site(), "12345", token_).error(), SignInError::revoked());
  // No token was sent for an exercise, so a 401 can't mean that the sign-in has ended. The same
  // status on an own upload, just above, does.
  fake_.force("/api/document/download", Reply{401, {}, {}});
  EXPECT_EQ(other(download_score(site(), "exercise-strum-1", token_).error()),
            "That score isn't on Vantrel any more, or isn't yours.");
}

TEST_F(SiteApiTest, RefusesIdsThatNameNoScoreWithoutARequest) {
  // The ids fail for different reasons: no name after the prefix, a capital letter, 21 digits
  // where 64 bits hold at most 20, nothing at all, a demo past the fourth, and a space.
  for (const std::string id :
       {"exercise-", "exercise-Upper", "123456789012345678901", "", "vantrel-demo-5", "1 2"}) {
    EXPECT_EQ(other(download_score(site(), id, std::nullopt).error()),
              fmt::format("\"{}\" isn't a score on Vantrel.", id));
  }
  EXPECT_EQ(requests(), 0u);
  EXPECT_TRUE(is_score_id("vantrel-demo-4"));
  // This is 2^64 - 1, the largest id that fits 64 bits.
  EXPECT_TRUE(is_score_id("18446744073709551615"));
  EXPECT_TRUE(is_score_id("exercise-a-1"));
}

TEST_F(SiteApiTest, JudgesTheDownloadedBody) {
  struct Case {
    Reply reply;
    std::string message;  // empty: the body comes back
  };
  // The limit is inclusive. One byte more gives the score's own message and not the transport's,
  // so max_score_bytes has to stay below max_answer_body. An empty body is an error even with
  // status 200.
  const Case cases[] = {
      {{200, std::string(max_score_bytes, 's'), {}}, ""},
      {{200, std::string(max_score_bytes + 1, 's'), {}}, "That score's file is too big to open."},
      {{200, "", {}}, "The site sent an empty score."},
      {{403, "", {}}, "That score isn't on Vantrel any more, or isn't yours."},
      {{404, "", {}}, "That score isn't on Vantrel any more, or isn't yours."},
      {{500, "", {}}, "Vantrel had a problem (HTTP 500). Try again in a minute."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    fake_.force("/api/document/download", c.reply);
    auto bytes = download_score(site(), "vantrel-demo-1", std::nullopt);
    if (c.message.empty()) {
      ASSERT_TRUE(bytes.has_value());
      EXPECT_EQ(bytes->size(), c.reply.body.size());
    } else {
      EXPECT_EQ(other(bytes.error()), c.message);
    }
  }
}

TEST_F(SiteApiTest, AppliesTheCommonRuleToStatusesNoOperationNames) {
  struct Case {
    int status;
    std::string message;
  };
  // 500 to 599 are the site's own trouble and suggest another try; 499 and 600 sit just outside
  // that range and get the plain text. A redirect is reported like the others.
  const Case cases[] = {
      {500, "Vantrel had a problem (HTTP 500). Try again in a minute."},
      {599, "Vantrel had a problem (HTTP 599). Try again in a minute."},
      {499, "Vantrel answered HTTP 499."},
      {600, "Vantrel answered HTTP 600."},
      {302, "Vantrel answered HTTP 302."},
  };
  for (const Case& c : cases) {
    fake_.force("/api/exercise/progress", Reply{c.status, {}, {}});
    EXPECT_EQ(other(fetch_progress(site(), token_).error()), c.message);
  }
}

TEST_F(SiteApiTest, SearchesTheUsersScores) {
  // Page 0 is asked for and page 1 is sent, so pages start at 1. The space and the ampersand are
  // encoded; a bare "&" would end the search text and start a new parameter.
  auto scores = search_scores(site(), token_, "a b&c", 0);
  ASSERT_TRUE(scores.has_value()) << other(scores.error());
  EXPECT_EQ(fake_.requests().back().target, "/api/search?search=a%20b%26c&page=1");
  ASSERT_EQ(scores->size(), 2u);
  // The fake puts the search text and page into the title, so this also shows that it decoded them
  // correctly. Fields left out of the JSON come back as nullopt.
  EXPECT_EQ((*scores)[0], (SiteScore{12, "a b&c page 1", "a.gp", std::nullopt, std::nullopt}));
  EXPECT_EQ((*scores)[1], (SiteScore{13, std::nullopt, "b.xml", "2026-01-02", std::nullopt}));

  ASSERT_TRUE(search_scores(site(), token_, "x", 7).has_value());
  EXPECT_EQ(fake_.requests().back().target, "/api/search?search=x&page=7");
  // For a search, 204 counts as a sign-in that has ended, not as an empty result.
  fake_.force("/api/search", Reply{204, {}, {}});
  EXPECT_EQ(search_scores(site(), token_, "x", 1).error(), SignInError::revoked());
  // Ids must be JSON numbers. Column 8 is the opening quote of "12", counting from 1.
  fake_.force("/api/search", Reply{200, R"([{"id":"12"}])", {}});
  EXPECT_EQ(other(search_scores(site(), token_, "x", 1).error()),
            "the site's answer didn't read: expected an integer at line 1 column 8");
  fake_.force("/api/search", Reply{200, R"({"id":12})", {}});
  EXPECT_EQ(other(search_scores(site(), token_, "x", 1).error()),
            "the site's answer didn't read: expected a sequence at line 1 column 1");
  fake_.force("/api/search", Reply{200, R"([7])", {}});
  EXPECT_EQ(other(search_scores(site(), token_, "x", 1).error()),
            "the site's answer didn't read: expected struct Score at line 1 column 2");
  // The array is valid on its own, but text after it spoils the whole answer.
  fake_.force("/api/search", Reply{200, R"([] x)", {}});
  EXPECT_TRUE(
      other(search_scores(site(), token_, "x", 1).error()).starts_with("the site's answer didn't read: "));
}

TEST_F(SiteApiTest, ReadsTheCatalogueWithItsFilters) {
  // Missing lists read as empty. The demos don't come from the site's JSON, so they are there
  // regardless.
  fake_.set_catalog("{}");
  auto empty = fetch_catalog(site());
  ASSERT_TRUE(empty.has_value()) << other(empty.error());
  EXPECT_TRUE(empty->divisions.empty());
  EXPECT_TRUE(empty->exercises.empty());
  EXPECT_EQ(empty->demos, demo_songs());
  EXPECT_EQ(empty->demos.size(), 4u);

  // One division and two exercises survive. Division b says it isn't published and c doesn't say,
  // so both go. The exercises that name b, an unknown z or no division go too, and so do the ones
  // with a capital in the id or a demo's id. The last entry is an array, read by position: id,
  // title, division, level.
  fake_.set_catalog(
      R"({"divisions":[{"id":"a","name":"A","published":true},{"id":"b","name":"B","published":false},)"
      R"({"id":"c","name":"C"}],"exercises":[)"
      R"({"id":"exercise-1","title":"kept","division":"a","goal":90,"bars":8,"time":"4/4"},)"
      R"({"id":"exercise-2","title":"unpublished","division":"b"},)"
      R"({"id":"exercise-3","title":"unknown","division":"z"},)"
      R"({"id":"exercise-4","title":"no division"},)"
      R"({"id":"exercise-Up","title":"upper","division":"a"},)"
      R"({"id":"vantrel-demo-1","title":"not an exercise","division":"a"},)"
      R"(["exercise-5","as an array","a","hard"]]})");
  auto catalog = fetch_catalog(site());
  ASSERT_TRUE(catalog.has_value()) << other(catalog.error());
  ASSERT_EQ(catalog->divisions.size(), 1u);
  EXPECT_EQ(catalog->divisions[0], (Division{"a", "A", "", true}));
  ASSERT_EQ(catalog->exercises.size(), 2u);
  EXPECT_EQ(catalog->exercises[0], (Exercise{"exercise-1", "kept", "a", "", 90.0, 8u, "4/4"}));
  EXPECT_EQ(catalog->exercises[1].level, "hard");
  EXPECT_FALSE(requests() == 0);
  EXPECT_FALSE(fake_.requests().back().header("authorization"));

  // The catalogue is asked for without a token, so 401 is just another status here.
  fake_.force("/exercises/exercises.json", Reply{401, {}, {}});
  EXPECT_EQ(other(fetch_catalog(site()).error()), "Vantrel answered HTTP 401.");
}

TEST_F(SiteApiTest, ExchangesACodeAndChecksTheToken) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  // The code is tied to a challenge made from the verifier. The exchange sends the verifier
  // itself, which lets the site check that both come from the same program.
  const std::string code = fake_.issue_code(testing::s256_challenge(verifier), "new@example.org");
  auto swapped = exchange_code(site(), code, verifier, "Vantrel on studio");
  ASSERT_TRUE(swapped.has_value()) << other(swapped.error());
  EXPECT_EQ(swapped->email, "new@example.org");
  EXPECT_TRUE(fake_.takes(swapped->token));
  // The body is compared as exact text, so the order of the members matters as well.
  EXPECT_EQ(fake_.requests().back().body,
            fmt::format(R"({{"code":"{}","name":"Vantrel on studio","verifier":"{}"}})", code, verifier));
  EXPECT_EQ(fake_.requests().back().header("content-type"), "application/json");
  EXPECT_FALSE(fake_.requests().back().header("authorization"));

  // A code works once.
  EXPECT_EQ(other(exchange_code(site(), code, verifier, "x").error()),
            "The site didn't take the sign-in: it lasts 2 minutes and works once. Try again.");

  const std::string good_tail(43, 'A');
  struct Case {
    std::string body;
    std::string message;
  };
  // A token needs the site's prefix and a tail of 43 allowed characters. The rows try 42, then 43
  // with a "+" among them, then a wrong prefix of the same length. The last token is good, so the
  // missing email is what fails.
  const Case cases[] = {
      {R"({"token":"testapp__)" + good_tail.substr(1) + R"(","email":"e"})",
       "the site's answer had no token in it"},
      {R"({"token":"testapp__)" + good_tail.substr(1) + R"(+","email":"e"})",
       "the site's answer had no token in it"},
      {R"({"token":"otherapp_)" + good_tail + R"(","email":"e"})", "the site's answer had no token in it"},
      {R"({"token":"testapp__)" + good_tail + R"("})",
       "the site's answer didn't read: missing field \"email\" at line 1 column 1"},
  };
  for (const Case& c : cases) {
    fake_.force("/api/user/app/token", Reply{200, c.body, {}});
    EXPECT_EQ(other(exchange_code(site(), "c", "v", "n").error()), c.message);
  }
  fake_.force("/api/user/app/token", Reply{429, {}, {}});
  EXPECT_EQ(other(exchange_code(site(), "c", "v", "n").error()),
            "Too many sign-ins from here just now. Wait a few minutes and try again.");
  // No token goes with this request, so 401 doesn't turn into a revoked sign-in.
  fake_.force("/api/user/app/token", Reply{401, {}, {}});
  EXPECT_EQ(other(exchange_code(site(), "c", "v", "n").error()), "Vantrel answered HTTP 401.");
}

TEST_F(SiteApiTest, RevokesTheToken) {
  EXPECT_TRUE(revoke_token(site(), token_).has_value());
  EXPECT_FALSE(fake_.takes(token_));
  EXPECT_EQ(fake_.requests().back().method, "DELETE");
  EXPECT_EQ(fake_.requests().back().header("content-length"), "0");
  // Gone already: 401 counts as done.
  EXPECT_TRUE(revoke_token(site(), token_).has_value());
  // Even a 200 is refused, so success hangs on the expected status and not on the 2xx range.
  fake_.force("/api/user/app/token", Reply{200, {}, {}});
  EXPECT_EQ(other(revoke_token(site(), token_).error()), "Vantrel answered HTTP 200.");
}

TEST_F(SiteApiTest, PostsCleanPlaysRounded) {
  // 72.25 lies exactly between two tenths and goes up to 72.3, where rounding half to even would
  // give 72.2. The -0.25 below becomes -0.3, so ties move away from zero.
  auto saved = post_clean_play(site(), token_, "exercise-strum-1", 72.25);
  ASSERT_TRUE(saved.has_value()) << other(saved.error());
  EXPECT_EQ(fake_.requests().back().body, R"({"exercise":"exercise-strum-1","speed":72.3})");
  EXPECT_EQ(*saved, (Saved{72.3, true}));
  ASSERT_TRUE(post_clean_play(site(), token_, "exercise-strum-1", 72.24).has_value());
  EXPECT_EQ(fake_.requests().back().body, R"({"exercise":"exercise-strum-1","speed":72.2})");
  ASSERT_TRUE(post_clean_play(site(), token_, "exercise-strum-1", -0.25).has_value());
  EXPECT_EQ(fake_.requests().back().body, R"({"exercise":"exercise-strum-1","speed":-0.3})");

  // JSON has no NaN, so the speed goes out as null and the fake refuses it without a forced reply.
  EXPECT_EQ(other(post_clean_play(site(), token_, "exercise-strum-1", NAN).error()),
            "Vantrel didn't take a clean play of exercise-strum-1 at NaN %.");
  EXPECT_EQ(fake_.requests().back().body, R"({"exercise":"exercise-strum-1","speed":null})");
  fake_.force("/api/exercise/progress", Reply{400, {}, {}});
  // The message shows the speed as it was passed in, 72.25, not the rounded 72.3 that was sent.
  EXPECT_EQ(other(post_clean_play(site(), token_, "exercise-strum-1", 72.25).error()),
            "Vantrel didn't take a clean play of exercise-strum-1 at 72.25 %.");
  // The forced 400 still holds for this second call. A whole number is shown without decimals.
  EXPECT_EQ(other(post_clean_play(site(), token_, "exercise-strum-1", 80.0).error()),
            "Vantrel didn't take a clean play of exercise-strum-1 at 80 %.");
  fake_.force("/api/exercise/progress", Reply{401, {}, {}});
  EXPECT_EQ(post_clean_play(site(), token_, "exercise-strum-1", 80.0).error(), SignInError::revoked());
}

TEST_F(SiteApiTest, ReadsProgress) {
  // Puts a play on record first, so that progress has the 85 to give back.
  ASSERT_TRUE(post_clean_play(site(), token_, "exercise-strum-1", 85).has_value());
  auto progress = fetch_progress(site(), token_);
  ASSERT_TRUE(progress.has_value()) << other(progress.error());
  EXPECT_EQ(*progress, (Progress{{{"exercise-strum-1", 85.0, std::nullopt}}, {{"exercise-strum-1", 90.0}}}));
  // Having no token at all is treated like a revoked one, so callers have a single case to handle.
  EXPECT_EQ(fetch_progress(site(), std::nullopt).error(), SignInError::revoked());
}

TEST_F(SiteApiTest, PostsAtMostAHundredSessions) {
  // An empty list is answered on the spot, and the count below shows that no request was made.
  auto none = post_sessions(site(), token_, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, Practised{});
  EXPECT_EQ(requests(), 0u);

  std::vector<Session> sessions;
  // More than one request may hold: the first 100 go out and s100 to s149 don't. One of the 100 is
  // refused, which leaves 99 saved and s1 in the rejected list.
  for (int i = 0; i < 150; ++i) {
    Session s;
    s.id = fmt::format("s{}", i);
    s.day = "2026-12-26";
    s.started_at = 1766700000 + i;
    s.score = "12";
    s.seconds = 60;
    sessions.push_back(s);
  }
  sessions[1].score = "";  // the fake site refuses a session without a score
  auto practised = post_sessions(site(), token_, sessions);
  ASSERT_TRUE(practised.has_value()) << other(practised.error());
  EXPECT_EQ(practised->saved.size(), 99u);
  EXPECT_EQ(practised->rejected, std::vector<std::string>{"s1"});
  EXPECT_TRUE(fake_.requests().back().body.starts_with(
      R"({"sessions":[{"day":"2026-12-26","id":"s0","score":"12","seconds":60,"startedAt":1766700000},)"));

  // Fills in each optional field, where the sessions above leave theirs out of the JSON. Members
  // are written in byte order, so "startMeasure" comes before "startedAt" because a capital M
  // sorts below a small e. A negative start time is written as it is.
  Session full{"abcdefghijkl", "2026-12-26", -5, "exercise-a", 7, 1, "Bass", 2, 9, 50, 110};
  EXPECT_EQ(
      write_sessions(std::span(&full, 1)),
      R"({"sessions":[{"day":"2026-12-26","endMeasure":9,"id":"abcdefghijkl","maxSpeed":110,"minSpeed":50,)"
      R"("part":1,"partName":"Bass","score":"exercise-a","seconds":7,"startMeasure":2,"startedAt":-5}]})");
  fake_.force("/api/practice/sessions", Reply{401, {}, {}});
  EXPECT_EQ(post_sessions(site(), token_, sessions).error(), SignInError::revoked());
}

TEST_F(SiteApiTest, PassesTheTransportsFailureOn) {
  Site gone = site();
  // Port 1 is expected to have no listener, so the connection is refused. The transport's text has
  // to come through word for word, as an error of the kind "other".
  gone.address.port = 1;
  EXPECT_EQ(other(fetch_catalog(gone).error()), "Couldn't reach 127.0.0.1:1: Connection refused");
}

}  // namespace
}  // namespace vantrel::site
