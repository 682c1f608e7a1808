#pragma once
// The account links the studio to the user's profile on the site: the
// site's address, the current sign-in (the app token and the e-mail address,
// or none), and the two flags of the browser sign-in. The sign-in outlives
// the process in the credential store, one item per site origin.
//
// Two locks: `mutex_` guards the sign-in only and is held just long enough
// to copy or replace it; `store_mutex_` serialises every change that goes to
// the credential store together with the change of the sign-in it stands
// for, so a late sign-out can never delete what a newer sign-in kept.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/credential_store.hpp"
#include "platform/https_client.hpp"
#include "site/http_transport.hpp"
#include "site/sign_in_error.hpp"
#include "site/site_records.hpp"

namespace vantrel::site {

enum class LogLevel : std::uint8_t { info, warning };
// Where the account's log lines go. Lines never hold the token or the
// e-mail address.
using AccountLog = std::function<void(LogLevel level, std::string_view line)>;

struct AccountSettings {
  std::string site_address;      // the https origin of the site, or a local one
  std::string default_address;   // shown as the example in the address message
  std::string app_token_prefix;  // nine characters: a-z and '_'
  std::shared_ptr<const platform::HttpsClient> https;
  std::shared_ptr<platform::CredentialStore> credentials;
  AccountLog log;
  PlainHttpLimits plain;
};

struct StoredSignIn {
  std::string token;
  std::string email;
  bool operator==(const StoredSignIn&) const = default;
};

struct AccountStatus {
  std::optional<std::string> email;
  std::string site;  // host, with ":port" when not the scheme's own
  std::optional<std::string> unreachable;
  bool kept = true;  // whether the sign-in is stored on this computer
  bool signing_in = false;
  bool operator==(const AccountStatus&) const = default;
};

// The target of a site's stored sign-in: "Vantrel: " and the origin.
std::string sign_in_target(const SiteAddress& site);

class Account;
// The account of this deployment's site, with the system's HTTPS client
// and credential store, logging to the process's log at the target
// "vantrel_recorder::account".
base::Result<std::unique_ptr<Account>> start_system_account();

class Account {
 public:
  // Parses the address ("the site's address" and the message when it
  // doesn't) and reads the stored sign-in.
  static base::Result<std::unique_ptr<Account>> start(AccountSettings settings);

  // A copy for a job: the address, the token form and the HTTPS client.
  const Site& site() const { return site_; }
  std::atomic<bool>& signing_in() { return signing_in_; }
  const std::shared_ptr<std::atomic<bool>>& cancel() const { return cancel_; }

  AccountStatus status() const;
  // The token, or "Sign in to Vantrel first.".
  base::Result<std::string> require_sign_in() const;
  std::optional<std::string> token() const;
  std::optional<StoredSignIn> stored() const;

  // After a browser sign-in: keeps it in the credential store (a failure
  // is logged, and the status then says it isn't kept) and makes it the
  // current sign-in.
  void adopt_sign_in(const Swapped& swapped);
  // Signs out here: drops the sign-in and removes the stored one (a failure
  // is only logged). With `only_token`, nothing happens unless that token
  // is still the current one.
  void sign_out_locally(const std::optional<std::string>& only_token = std::nullopt);
  // The error's text; a Revoked error signs out the sign-in whose token was
  // sent first.
  std::string sign_in_error_text(const SignInError& error, const std::optional<std::string>& token_sent);

  void log(LogLevel level, std::string_view line) const;

 private:
  Account(AccountSettings settings, Site site);

  std::optional<StoredSignIn> read_stored_sign_in();
  base::Status keep_sign_in(const StoredSignIn& sign_in);
  base::Status forget_stored_sign_in();

  AccountSettings settings_;
  Site site_;
  mutable std::mutex mutex_;
  std::optional<StoredSignIn> stored_;
  bool kept_ = true;
  std::mutex store_mutex_;
  std::atomic<bool> signing_in_{false};
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace vantrel::site
