/*
 * Checks how an Account reads, keeps and drops a sign-in, against a credential store that tests
 * can fill or make fail. A test puts an item in store_ or sets a failure, calls start(), then
 * compares the account's answers with what the store holds and with the log lines gathered in
 * lines_. The stored sign-in is read inside Account::start, so items and read failures have to be
 * in place before that call.
 */
#include "site/account.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/credential_store_double.hpp"
#include "support/temp_folder.hpp"

namespace vantrel::site {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The key a sign-in is stored under: "Vantrel: " and the site's address. It has to agree with the
// default address of start() below, or the account would not find what the tests put here.
const std::string target = "Vantrel: http://127.0.0.1:8080";
// 9 characters of prefix and 43 of body, 52 in all. The malformed tokens below are cut from this
// one.
const std::string good_token = "testapp__" + std::string(43, 'k');

class AccountTest : public ::testing::Test {
 protected:
  // With no credentials given, the account gets store_. The log callback holds `this`, so an
  // account must not outlive the fixture.
  base::Result<std::unique_ptr<Account>> start(std::string address = "http://127.0.0.1:8080",
                                               std::shared_ptr<platform::CredentialStore> credentials = {}) {
    AccountSettings settings;
    settings.site_address = std::move(address);
    settings.default_address = "https://vantrel.example";
    settings.app_token_prefix = "testapp__";
    settings.credentials = credentials ? std::move(credentials) : store_;
    settings.log = [this](LogLevel level, std::string_view line) {
      lines_.push_back((level == LogLevel::warning ? "warning: " : "info: ") + std::string(line));
    };
    return Account::start(std::move(settings));
  }

  // Shared with the account, so a test can still make it fail, or look inside it, after start()
  // has handed it over.
  std::shared_ptr<platform::MemoryCredentialStore> store_ =
      std::make_shared<platform::MemoryCredentialStore>();
  std::vector<std::string> lines_;
};

TEST_F(AccountTest, StartsFromTheStoredSignIn) {
  store_->put(target, {good_token, "player@example.org"});
  auto account = start();
  ASSERT_TRUE(account.has_value()) << account.error();
  EXPECT_EQ((*account)->status(),
            (AccountStatus{"player@example.org", "127.0.0.1:8080", std::nullopt, true, false}));
  EXPECT_EQ((*account)->require_sign_in(), good_token);
  EXPECT_THAT(lines_, ElementsAre("info: the sign-in is kept in memory"));
}

TEST_F(AccountTest, ReadsAStoredSignInOfTheWrongFormAsSignedOut) {
  // The first token lacks the first letter of the prefix, the second has the right 52 characters
  // but ends in a +, and the third is a prefix with no body.
  for (const std::string& token :
       {good_token.substr(1), good_token.substr(0, 51) + "+", std::string("testapp__")}) {
    store_->put(target, {token, "player@example.org"});
    auto account = start();
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ((*account)->status().email, std::nullopt);
    EXPECT_EQ((*account)->require_sign_in().error(), "Sign in to Vantrel first.");
    // The stale item stays until a sign-in replaces it.
    EXPECT_TRUE(store_->item(target));
  }
}

TEST_F(AccountTest, LogsWhyTheStoredSignInCouldNotBeRead) {
  store_->put(target, {good_token, "player@example.org"});
  // The item is there but can't be read. That costs only the sign-in: start() still succeeds, and
  // the reason goes to the log as a warning.
  store_->fail_reads("the keyring is locked");
  auto account = start();
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ((*account)->status().email, std::nullopt);
  EXPECT_THAT(lines_,
              ElementsAre("info: the sign-in is kept in memory",
                          "warning: couldn't read the stored sign-in from memory: the keyring is locked"));
}

TEST_F(AccountTest, RemovesAStoredSignInOthersCouldReadAndStartsSignedOut) {
  testing::TempFolder folder;
  const auto file = folder / "app" / "sign-in.json";
  std::shared_ptr<platform::CredentialStore> credentials = platform::make_file_credential_store(file);
  // Nothing here makes the "app" folder, so the write has to create it. The check matters: with no
  // file written, its absence at the end would prove nothing.
  ASSERT_TRUE(credentials->write(target, {good_token, "player@example.org"}).has_value());
  // 0644 lets the group and everyone else read the file, which is what start() must notice.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  auto account = start("http://127.0.0.1:8080", credentials);
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ((*account)->status().email, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_THAT(lines_, ElementsAre("info: the sign-in is kept in the file " + file.string(),
                                  "warning: couldn't read the stored sign-in from the file " + file.string() +
                                      ": it isn't private to this user, so it was removed"));
}

TEST_F(AccountTest, RefusesABadSiteAddress) {
  EXPECT_EQ(start("ftp://x").error(),
            "the site's address: ftp://x isn't a site's address (like https://vantrel.example)");
  // The host comes back in lower case and the last slash is gone, while the port stays.
  // status().site leaves out the scheme, but the store's key keeps it.
  auto https = start("https://Vantrel.Example:8443/");
  ASSERT_TRUE(https.has_value());
  EXPECT_EQ((*https)->status().site, "vantrel.example:8443");
  EXPECT_EQ(sign_in_target((*https)->site().address), "Vantrel: https://vantrel.example:8443");
}

TEST_F(AccountTest, KeepsASignInAndSaysWhenItCouldNot) {
  auto account = std::move(*start());
  account->adopt_sign_in({good_token, "player@example.org"});
  EXPECT_EQ(store_->item(target), (platform::StoredCredential{good_token, "player@example.org"}));
  EXPECT_TRUE(account->status().kept);

  // From here the store refuses writes. The new sign-in still replaces the old one in the account,
  // and `kept` turns false to show it isn't stored.
  store_->fail_writes("the disk is full");
  account->adopt_sign_in({"testapp__" + std::string(43, 'n'), "other@example.org"});
  const AccountStatus status = account->status();
  EXPECT_EQ(status.email, "other@example.org");
  EXPECT_FALSE(status.kept);
  EXPECT_EQ(lines_.back(), "warning: couldn't keep the sign-in in memory: the disk is full");
  // The 43 n's are the secret part of the token, so no log line may hold them, not even the one
  // about the failed write.
  for (const std::string& line : lines_) EXPECT_THAT(line, Not(HasSubstr(std::string(43, 'n'))));
}

TEST_F(AccountTest, SignsOutHereEvenWhenTheStoredSignInStays) {
  store_->put(target, {good_token, "player@example.org"});
  auto account = std::move(*start());
  store_->fail_removes("no answer in time");
  account->sign_out_locally();
  EXPECT_EQ(account->status().email, std::nullopt);
  EXPECT_EQ(lines_.back(), "warning: couldn't remove the sign-in from memory: no answer in time");
  // Lifts the failure, so the second sign-out would meet a working store. The count is taken after
  // this, which leaves the first attempt out of it.
  store_->fail_removes(std::nullopt);

  // Signing out when signed out does nothing.
  const int removes = store_->removes();
  account->sign_out_locally();
  EXPECT_EQ(store_->removes(), removes);
}

TEST_F(AccountTest, ARevokedOldTokenLeavesANewerSignInAlone) {
  store_->put(target, {good_token, "player@example.org"});
  auto account = std::move(*start());
  // Copied out now, because signing out leaves the account without a token.
  const std::string old_token = *account->token();
  // A request with the old token is under way while the user signs out and in again.
  account->sign_out_locally();
  const std::string new_token = "testapp__" + std::string(43, 'n');
  account->adopt_sign_in({new_token, "player@example.org"});

  // The second argument is the token the failed request used. It isn't the current one, so the
  // caller gets the text but both the account and the store keep the newer sign-in.
  EXPECT_EQ(
      account->sign_in_error_text(SignInError::revoked(), old_token),
      "Vantrel doesn't take this app's sign-in any more (it was signed out on your profile page, or by a "
      "password reset). Sign in again.");
  EXPECT_EQ(account->token(), new_token);
  EXPECT_EQ(store_->item(target)->secret, new_token);

  // Now the refused token is the current one, so the same call also signs the account out and
  // removes the stored item.
  EXPECT_EQ(account->sign_in_error_text(SignInError::revoked(), new_token),
            sign_in_error_display(SignInError::revoked()));
  EXPECT_EQ(account->token(), std::nullopt);
  EXPECT_FALSE(store_->item(target));
}

TEST_F(AccountTest, GivesEachErrorItsText) {
  auto account = std::move(*start());
  account->adopt_sign_in({good_token, "player@example.org"});
  const std::pair<SignInError, std::string> cases[] = {
      {SignInError::declined(), "You said no in the browser, so the app stays signed out."},
      {SignInError::stopped(), "Signing in stopped."},
      {SignInError::timed_out(),
       "The browser didn't come back within 5 minutes, so signing in stopped. Try again."},
      {SignInError::other("carried"), "carried"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(sign_in_error_display(error), text);
    EXPECT_EQ(account->sign_in_error_text(error, good_token), text);
  }
  // The calls above passed the current token, so an error that wrongly dropped the sign-in would
  // show here. Of the errors tested in this file, only revoked() does that.
  EXPECT_EQ(account->token(), good_token);
}

}  // namespace
}  // namespace vantrel::site
