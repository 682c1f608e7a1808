/*
 * Keeps the site's sign-in in memory and in the credential store, and the two in step. start
 * checks the settings and loads what an earlier run stored; after that, adopt_sign_in and
 * sign_out_locally make the changes. Both take store_mutex_ before mutex_, an order new code must
 * keep to avoid a deadlock. Readers take only mutex_ and leave with copies, so a slow store
 * doesn't hold them up.
 */
#include "site/account.hpp"

#include <fmt/format.h>

#include "base/logging.hpp"
#include "site/app_token.hpp"
#include "site/site_settings.hpp"

namespace vantrel::site {

using base::fail;

// Reads, writes and removals all find the item by this text; changing it would leave sign-ins
// already stored unfound.
std::string sign_in_target(const SiteAddress& site) { return "Vantrel: " + site_origin_display(site); }

base::Result<std::unique_ptr<Account>> start_system_account() {
  AccountSettings settings;
  settings.site_address = std::string(default_site_address);
  settings.default_address = std::string(default_site_address);
  settings.app_token_prefix = std::string(default_app_token_prefix);
  settings.https = platform::make_system_https_client();
  settings.credentials = platform::make_system_credential_store();
  settings.log = [](LogLevel level, std::string_view line) {
    base::write_log(level == LogLevel::warning ? base::LogLevel::warn : base::LogLevel::info,
                    "vantrel_recorder::account", line);
  };
  return Account::start(std::move(settings));
}

base::Result<std::unique_ptr<Account>> Account::start(AccountSettings settings) {
  auto address = parse_site_address(settings.site_address, settings.default_address);
  if (!address) return fail(fmt::format("the site's address: {}", address.error()));
  if (!is_app_token_prefix(settings.app_token_prefix)) {
    return fail("the app token prefix must be nine characters of a-z and '_'");
  }
  Site site{std::move(*address), settings.app_token_prefix, settings.https, settings.plain};
  std::unique_ptr<Account> account(new Account(std::move(settings), std::move(site)));
  account->log(LogLevel::info,
               fmt::format("the sign-in is kept in {}", account->settings_.credentials->description()));
  // Needs no mutex_, as no other thread has the account yet. An unreadable store gives a
  // signed-out account, not a failed start.
  account->stored_ = account->read_stored_sign_in();
  return account;
}

Account::Account(AccountSettings settings, Site site)
    : settings_(std::move(settings)), site_(std::move(site)) {}

// Can run with store_mutex_ held, so the callback must not sign in or out.
void Account::log(LogLevel level, std::string_view line) const {
  if (settings_.log) settings_.log(level, line);
}

std::optional<StoredSignIn> Account::read_stored_sign_in() {
  std::lock_guard store(store_mutex_);
  auto item = settings_.credentials->read(sign_in_target(site_.address));
  if (!item) {
    // Reads as signed out all the same; the log says why (never what).
    log(LogLevel::warning, fmt::format("couldn't read the stored sign-in from {}: {}",
                                       settings_.credentials->description(), item.error()));
    return std::nullopt;
  }
  // A secret without the form of this site's app token counts as signed out, but the item stays in
  // the store.
  if (!*item || !is_app_token((*item)->secret, site_.app_token_prefix)) return std::nullopt;
  return StoredSignIn{std::move((*item)->secret), std::move((*item)->user)};
}

// The caller holds store_mutex_, here and in forget_stored_sign_in; locking it again would
// deadlock.
base::Status Account::keep_sign_in(const StoredSignIn& sign_in) {
  auto written = settings_.credentials->write(sign_in_target(site_.address), {sign_in.token, sign_in.email});
  if (!written) {
    return fail(fmt::format("couldn't keep the sign-in in {}: {}", settings_.credentials->description(),
                            written.error()));
  }
  return {};
}

base::Status Account::forget_stored_sign_in() {
  auto removed = settings_.credentials->remove(sign_in_target(site_.address));
  if (!removed) {
    return fail(fmt::format("couldn't remove the sign-in from {}: {}", settings_.credentials->description(),
                            removed.error()));
  }
  return {};
}

AccountStatus Account::status() const {
  AccountStatus status;
  {
    std::lock_guard lock(mutex_);
    if (stored_) status.email = stored_->email;
    status.kept = kept_;
  }
  status.site = site_short_origin(site_.address);
  status.signing_in = signing_in_.load();
  return status;
}

base::Result<std::string> Account::require_sign_in() const {
  std::lock_guard lock(mutex_);
  if (!stored_) return fail("Sign in to Vantrel first.");
  return stored_->token;
}

std::optional<std::string> Account::token() const {
  std::lock_guard lock(mutex_);
  if (!stored_) return std::nullopt;
  return stored_->token;
}

std::optional<StoredSignIn> Account::stored() const {
  std::lock_guard lock(mutex_);
  return stored_;
}

void Account::adopt_sign_in(const Swapped& swapped) {
  std::lock_guard store(store_mutex_);
  StoredSignIn sign_in{swapped.token, swapped.email};
  auto kept = keep_sign_in(sign_in);
  if (!kept) log(LogLevel::warning, kept.error());
  std::lock_guard lock(mutex_);
  // Adopted even when the store refused it; it then lasts only as long as this process.
  stored_ = std::move(sign_in);
  kept_ = kept.has_value();
}

void Account::sign_out_locally(const std::optional<std::string>& only_token) {
  std::lock_guard store(store_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (!stored_) return;
    // If a request went out with token A and the user has since signed in with B, a refusal of A
    // leaves B alone.
    if (only_token && stored_->token != *only_token) return;
    stored_.reset();
    // Back to the default, so a signed-out status doesn't carry an earlier failed save.
    kept_ = true;
  }
  // Memory is cleared first, so token() stops giving the token out even while the store is slow.
  if (auto forgotten = forget_stored_sign_in(); !forgotten) log(LogLevel::warning, forgotten.error());
}

// A revoked error takes both locks through sign_out_locally, so call this with neither held.
std::string Account::sign_in_error_text(const SignInError& error,
                                        const std::optional<std::string>& token_sent) {
  // A request that went out with an older token must not sign out a newer
  // sign-in: only the sign-in whose token the site refused goes.
  if (error.kind == SignInError::Kind::revoked && token_sent) sign_out_locally(*token_sent);
  return sign_in_error_display(error);
}

}  // namespace vantrel::site
