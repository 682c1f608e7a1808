/*
 * Answers the page's calls that concern the user's account on the site. Each body looks up the
 * shared Account, rejects if there is none, and checks its arguments before it asks for a sign-in
 * token. The bodies that need the site then hand one operation to the blocking pool, mostly
 * through run_site_command, and a second function turns the outcome into a reply or a rejection.
 * The Account holds the state that calls share: the token, the flag that a sign-in is running and
 * the flag that stops it.
 */
#include "commands/site_commands.hpp"

#include <cmath>

#include <fmt/format.h>

#include "commands/argument_records.hpp"
#include "commands/arguments.hpp"
#include "commands/replies.hpp"
#include "commands/site_replies.hpp"
#include "site/account.hpp"
#include "site/browser_sign_in.hpp"
#include "site/site_api.hpp"

namespace vantrel::commands {
namespace {

using site::Account;
using site::SignInError;
using site::SiteResult;

// Registered at start-up, before any call arrives.
std::shared_ptr<Account> account_of(const Context& cx) { return cx.states->find<Account>(); }
// What a body rejects with when account_of finds nothing.
constexpr std::string_view no_account = "The account isn't set up.";

// Whether a Revoked failure signs out the sign-in whose token was sent, or
// only gives its text.
enum class OnRevoked : std::uint8_t { sign_out, only_show };

// Runs one site operation on the blocking pool and answers with `reply` of
// its value; a failure rejects with the pool's text or the error's text.
template <typename T, typename Job, typename Reply>
void run_site_command(const Context& cx, Responder answer, std::shared_ptr<Account> account,
                      std::optional<std::string> token_sent, OnRevoked on_revoked, Job job, Reply reply) {
  // The result has two layers: the outer one fails when the pool couldn't deliver the job's
  // outcome, the inner one when the site operation itself failed. The job owns copies of what it
  // uses, because the command's body has returned long before it need finish.
  cx.pool->run_blocking<SiteResult<T>>(
      [job = std::move(job)]() -> base::Result<SiteResult<T>> { return job(); },
      [answer = std::move(answer), account = std::move(account), token_sent = std::move(token_sent),
       on_revoked, reply = std::move(reply)](base::Result<SiteResult<T>> result) {
        if (!result) return reject(answer, std::move(result.error()));
        if (!*result) {
          const SignInError& error = result->error();
          // The token that was sent goes along with the error, not the one held now: the user may
          // have signed out and in again while the request was under way, and the failure belongs
          // to the earlier sign-in.
          return reject(answer, on_revoked == OnRevoked::sign_out
                                    ? account->sign_in_error_text(error, token_sent)
                                    : site::sign_in_error_display(error));
        }
        // One star reaches the site's result, the second the value inside it. Both layers have
        // been checked above, so the value is there to move out.
        reply(answer, std::move(**result));
      });
}

// Quotes and escapes a bare text so that it is a complete JSON value on its own.
std::string json_text(std::string_view text) {
  Writer w;
  w.string(text);
  return w.take();
}

void account_body(const Context& cx, Call, Responder answer) {
  auto account = account_of(cx);
  if (!account) return reject(answer, std::string(no_account));
  answer_json(answer, account_status_json(account->status()));
}

void cancel_sign_in_body(const Context& cx, Call, Responder answer) {
  auto account = account_of(cx);
  if (!account) return reject(answer, std::string(no_account));
  // Only raises the flag; the answer doesn't wait for the sign-in to end. With no sign-in running
  // the flag stays up, harmlessly for the next one, since sign_in_body lowers it before its job
  // starts.
  account->cancel()->store(true);
  answer_null(answer);
}

void sign_in_body(const Context& cx, Call, Responder answer) {
  auto account = account_of(cx);
  if (!account) return reject(answer, std::string(no_account));
  // Checked before the signing_in flag is taken, so this refusal leaves the flag as it was.
  if (account->token()) return reject(answer, std::string(signed_in_already));
  // exchange sets the flag and returns its old value in one step. Of two calls at the same moment,
  // one gets false and goes on, the other gets true and is refused; a separate load and store
  // could let both through.
  if (account->signing_in().exchange(true)) return reject(answer, std::string(signing_in_already));
  // Cleared here, as the call is received and before the job starts, so a
  // stop sent right after this call always reaches the sign-in it is for.
  account->cancel()->store(false);
  cx.pool->run_blocking<SiteResult<site::Swapped>>(
      [site = account->site(), cancel = account->cancel(), desktop = cx.app->desktop]()
          -> base::Result<SiteResult<site::Swapped>> { return site::sign_in_job(site, cancel, *desktop); },
      [account, answer = std::move(answer)](base::Result<SiteResult<site::Swapped>> result) {
        // Lowered before any of the returns below, so success and failure alike make room for
        // another try. If it stayed up, every later sign-in would be refused as already running.
        account->signing_in().store(false);
        if (!result) return reject(answer, std::move(result.error()));
        if (!*result) return reject(answer, site::sign_in_error_display(result->error()));
        // Adopted before the status is read, so the reply describes the account after the new
        // sign-in.
        account->adopt_sign_in(**result);
        answer_json(answer, account_status_json(account->status()));
      });
}

void sign_out_body(const Context& cx, Call, Responder answer) {
  auto account = account_of(cx);
  if (!account) return reject(answer, std::string(no_account));
  // A copy is taken first, because the token is still needed to revoke it at the site after the
  // local sign-out. With no token there is nothing to undo, so a repeated sign-out simply answers
  // null.
  const auto token = account->token();
  if (!token) return answer_null(answer);
  // Signed out here from now on, whatever the site answers.
  account->sign_out_locally(*token);
  cx.pool->run_blocking<SiteResult<void>>(
      [site = account->site(), token = *token]() -> base::Result<SiteResult<void>> {
        return site::revoke_token(site, token);
      },
      [answer = std::move(answer)](base::Result<SiteResult<void>> result) {
        if (!result) return reject(answer, std::move(result.error()));
        if (*result) return answer_null(answer);
        // A failed revoke is still an answer, not a rejection, because the local sign-out has
        // happened. The page can tell the cases apart: null means the site was told too, a string
        // is a notice for the user.
        answer_json(answer,
                    json_text(fmt::format("Signed out here, but Vantrel couldn't be told ({}). Sign this "
                                          "computer out on your profile page there too.",
                                          site::sign_in_error_display(result->error()))));
      });
}

void scores_body(const Context& cx, Call call, Responder answer) {
  auto account = account_of(cx);
  if (!account) return reject(answer, std::string(no_account));
  auto search = read_arg<std::string>(call, "search");
  if (!search) return reject(answer, search.error());
  auto page = read_arg<std::uint32_t>(call, "page");
  if (!page) return reject(answer, page.error());
  // Asked for after the arguments are read, so a malformed call is rejected for its arguments even
  // when nobody is signed in.
  auto token = account->require_sign_in();
  if (!token) return reject(answer, token.error());
  // The token is used twice: one copy goes with the request, the other stays with the completion
  // to say which sign-in a failure concerns.
  run_site_command<std::vector<site::SiteScore>>(
      cx, std::move(answer), account, *token, OnRevoked::sign_out,
      [site = account->site(), token = *token, search = std::move(*search), page = *page] {
        return site::search_scores(site, token, search, page);
      },
      [](const Responder& a, std::vector<site::SiteScore> scores) {
        answer_json(a, site_scores_json(scores));
      });
}

void score_file_body(const Context& cx, Call call, Responder answer) {
  auto account = account_of(cx);
  if (!account) return reject(answer, std::string(no_account));
  auto id = read_arg<std::string>(call, "id");
  if (!id) return reject(answer, id.error());
  auto token = account->token();  // goes along only for the user's own uploads
  // No sign-in is required here. The token may be empty, and the same optional goes both to the
  // download and to the failure handling, so a signed-out user can still ask for a score.
  run_site_command<std::string>(
      cx, std::move(answer), account, token, OnRevoked::sign_out,
      [site = account->site(), id = std::move(*id), token] { return site::download_score(site, id, token); },
      [](const Responder& a, std::string bytes) { answer_bytes(a, std::move(bytes)); });
}

void score_catalog_body(const Context& cx, Call, Responder answer) {
  auto account = account_of(cx);
  if (!account) return reject(answer, std::string(no_account));
  // No token is sent, so a failure here says nothing about the user's sign-in: the token is
  // nullopt and the error is only shown.
  run_site_command<site::Catalog>(
      cx, std::move(answer), account, std::nullopt, OnRevoked::only_show,
      [site = account->site()] { return site::fetch_catalog(site); },
      [](const Responder& a, site::Catalog catalog) { answer_json(a, catalog_json(catalog)); });
}

void exercise_progress_body(const Context& cx, Call, Responder answer) {
  auto account = account_of(cx);
  if (!account) return reject(answer, std::string(no_account));
  auto token = account->require_sign_in();
  if (!token) return reject(answer, token.error());
  run_site_command<site::Progress>(
      cx, std::move(answer), account, *token, OnRevoked::sign_out,
      [site = account->site(), token = *token] { return site::fetch_progress(site, token); },
      [](const Responder& a, site::Progress progress) { answer_json(a, progress_json(progress)); });
}

void played_clean_body(const Context& cx, Call call, Responder answer) {
  auto account = account_of(cx);
  if (!account) return reject(answer, std::string(no_account));
  auto exercise = read_arg<std::string>(call, "exercise");
  if (!exercise) return reject(answer, exercise.error());
  auto speed = read_arg<double>(call, "speed");
  if (!speed) return reject(answer, speed.error());
  // The id needs both the "exercise-" prefix and the form is_score_id accepts, so "scale-3" fails
  // on the prefix alone. NaN and the infinities are refused here, before a sign-in is asked for
  // and before anything is sent.
  if (!exercise->starts_with("exercise-") || !site::is_score_id(*exercise) || !std::isfinite(*speed)) {
    return reject(answer, fmt::format("{} isn't an exercise on Vantrel.", *exercise));
  }
  auto token = account->require_sign_in();
  if (!token) return reject(answer, token.error());
  run_site_command<site::Saved>(
      cx, std::move(answer), account, *token, OnRevoked::sign_out,
      [site = account->site(), token = *token, exercise = std::move(*exercise), speed = *speed] {
        return site::post_clean_play(site, token, exercise, speed);
      },
      [](const Responder& a, site::Saved saved) { answer_json(a, saved_json(saved)); });
}

void practice_body(const Context& cx, Call call, Responder answer) {
  auto account = account_of(cx);
  if (!account) return reject(answer, std::string(no_account));
  auto sessions = read_arg<std::vector<site::Session>>(call, "sessions");
  if (!sessions) return reject(answer, sessions.error());
  // A list that is too long is refused whole, not cut, so the caller must split it. Exactly the
  // maximum passes, and so does an empty list.
  if (sessions->size() > site::max_sessions_a_request) {
    return reject(answer, fmt::format("{} sessions at most go at once.", site::max_sessions_a_request));
  }
  auto token = account->require_sign_in();
  if (!token) return reject(answer, token.error());
  run_site_command<site::Practised>(
      cx, std::move(answer), account, *token, OnRevoked::sign_out,
      [site = account->site(), token = *token, sessions = std::move(*sessions)] {
        return site::post_sessions(site, token, sessions);
      },
      [](const Responder& a, site::Practised practised) { answer_json(a, sessions_saved_json(practised)); });
}

}  // namespace

base::Status from_value(const Value& v, site::Session& out) {
  constexpr Need req = Need::required;
  constexpr Need opt = Need::optional;
  // The position in this table is the index the switch below receives: 2 is "startedAt" and fills
  // started_at. A field added or moved here must be moved in the switch as well, or values land in
  // the wrong members.
  static constexpr FieldSpec fields[] = {
      {"id", req},         {"day", req},      {"startedAt", req}, {"score", req},
      {"seconds", req},    {"part", opt},     {"partName", opt},  {"startMeasure", opt},
      {"endMeasure", opt}, {"minSpeed", opt}, {"maxSpeed", opt},
  };
  site::Session r;
  auto s = read_record(v, {"struct Session", fields}, [&](std::size_t i, const Value& x) -> base::Status {
    switch (i) {
      case 0:
        return from_value(x, r.id);
      case 1:
        return from_value(x, r.day);
      case 2:
        return from_value(x, r.started_at);
      case 3:
        return from_value(x, r.score);
      case 4:
        return from_value(x, r.seconds);
      case 5:
        return from_value(x, r.part);
      case 6:
        return from_value(x, r.part_name);
      case 7:
        return from_value(x, r.start_measure);
      case 8:
        return from_value(x, r.end_measure);
      case 9:
        return from_value(x, r.min_speed);
      // Takes the last index, 10, which is "maxSpeed". A new field at the end of the table needs
      // its own case, or it would be read into max_speed.
      default:
        return from_value(x, r.max_speed);
    }
  });
  // The record is built in a local and moved out only when all of it was read, so a failed read
  // leaves the caller's session untouched.
  if (s) out = std::move(r);
  return s;
}

// The names here are the ones calls arrive with, so renaming one breaks its callers.
void add_site_commands(Dispatcher& dispatcher) {
  dispatcher.add("account", account_body);
  dispatcher.add("cancel_sign_in", cancel_sign_in_body);
  dispatcher.add("sign_in", sign_in_body);
  dispatcher.add("sign_out", sign_out_body);
  dispatcher.add("scores", scores_body);
  dispatcher.add("score_file", score_file_body);
  dispatcher.add("score_catalog", score_catalog_body);
  dispatcher.add("exercise_progress", exercise_progress_body);
  dispatcher.add("played_clean", played_clean_body);
  dispatcher.add("practice", practice_body);
}

}  // namespace vantrel::commands
