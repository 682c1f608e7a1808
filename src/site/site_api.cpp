/*
 * Carries out the site's operations over HTTP. An operation builds its request with build_request
 * or build_json_request, sends it through send_request, and sorts the status into a record, a
 * message of its own, revoked, or the text of common_rule. JSON answers go through read_record,
 * which turns both a syntax fault and a wrong shape into a SignInError. A status is looked at
 * before the body, so the body of a refused request is never read.
 */
#include "site/site_api.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/float_text.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "site/app_token.hpp"
#include "site/url_text.hpp"

namespace vantrel::site {
namespace {

namespace json = base::json;

// Returning std::unexpected rather than a SiteResult lets the same helper end operations of
// different result types.
std::unexpected<SignInError> other(std::string text) {
  return std::unexpected(SignInError::other(std::move(text)));
}
std::unexpected<SignInError> revoked() { return std::unexpected(SignInError::revoked()); }

// A status that the operation doesn't name.
std::unexpected<SignInError> common_rule(std::uint16_t status) {
  // A 503 gets the advice to try again; a status such as 302 is only named by its number.
  if (status >= 500 && status <= 599) {
    return other(fmt::format("Vantrel had a problem (HTTP {}). Try again in a minute.", status));
  }
  return other(fmt::format("Vantrel answered HTTP {}.", status));
}

// The transport's failure passes on unchanged.
SiteResult<SiteAnswer> send_request(const Site& site, const SiteRequest& request) {
  auto answer = http_request(site, request);
  // The transport's error is a plain text, so it travels as Kind::other and the user sees it word
  // for word.
  if (!answer) return other(std::move(answer.error()));
  return std::move(*answer);
}

template <typename T>
SiteResult<T> read_record(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return other(fmt::format("the site's answer didn't read: {}", value.error()));
  // Value-initialised, so fields the reader leaves alone hold their defaults. It is returned only
  // after the whole read succeeded, so no half-filled record gets out.
  T out{};
  if (auto s = read_value(*value, out); !s)
    return other(fmt::format("the site's answer didn't read: {}", s.error()));
  return out;
}

bool all_digits(std::string_view text) {
  // all_of is true for an empty text, hence the separate test.
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Passed as the token, this makes build_request leave out Authorization.
std::optional<std::string> no_token() { return std::nullopt; }

}  // namespace

SiteRequest build_request(std::string method, std::string path, const std::optional<std::string>& token,
                          std::string body, std::optional<std::string> body_type) {
  SiteRequest request{std::move(method), std::move(path), {}, std::move(body)};
  // Accept must stay the first header: download_score replaces it through front().
  request.headers.emplace_back("Accept", "application/json");
  request.headers.emplace_back("User-Agent", "Vantrel/0.1.0");
  if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
  if (body_type) request.headers.emplace_back("Content-Type", std::move(*body_type));
  return request;
}

SiteRequest build_json_request(std::string path, const std::optional<std::string>& token, std::string json) {
  return build_request("POST", std::move(path), token, std::move(json), "application/json");
}

SiteResult<std::string> download_score(const Site& site, std::string_view id,
                                       const std::optional<std::string>& token) {
  // Tested before anything is sent, so a malformed id costs no request.
  if (!is_score_id(id)) return other(fmt::format("\"{}\" isn't a score on Vantrel.", id));
  // Exercises and demos are everyone's: only a user's own upload needs the token.
  const bool own_upload = all_digits(id);
  SiteRequest request = build_request("GET", "/api/document/download?id=" + percent_encode(id),
                                      own_upload ? token : no_token(), {}, std::nullopt);
  // The answer is a file's bytes rather than JSON, so the Accept value set by build_request is
  // replaced.
  request.headers.front().second = "*/*";
  auto answer = send_request(site, request);
  if (!answer) return std::unexpected(answer.error());
  switch (answer->status) {
    case 200:
      if (answer->body.empty()) return other("The site sent an empty score.");
      // A body of exactly max_score_bytes still passes. The test runs on the received body, so it
      // limits what is opened, not what is transferred.
      if (answer->body.size() > max_score_bytes) return other("That score's file is too big to open.");
      return std::move(answer->body);
    case 401:
      // For an id of digits a 401 is about the token. An exercise or demo was asked for without
      // one, so its 401 falls through to the message for a missing score.
      if (own_upload) return revoked();
      [[fallthrough]];
    case 403:
    case 404:
      return other("That score isn't on Vantrel any more, or isn't yours.");
    default:
      return common_rule(answer->status);
  }
}

SiteResult<Swapped> exchange_code(const Site& site, std::string_view code, std::string_view verifier,
                                  std::string_view name) {
  json::Writer w;
  w.begin_object();
  w.key("code");
  w.string(code);
  w.key("name");
  w.string(name);
  w.key("verifier");
  w.string(verifier);
  w.end_object();
  auto answer = send_request(site, build_json_request("/api/user/app/token", no_token(), w.take()));
  if (!answer) return std::unexpected(answer.error());
  switch (answer->status) {
    case 200: {
      auto swapped = read_record<Swapped>(answer->body);
      // A failed read skips this test and is returned as it is. A record that read well but whose
      // token doesn't pass is_app_token becomes an error, so the caller never gets it as a
      // sign-in.
      if (swapped && !is_app_token(swapped->token, site.app_token_prefix)) {
        return other("the site's answer had no token in it");
      }
      return swapped;
    }
    case 400:
      return other("The site didn't take the sign-in: it lasts 2 minutes and works once. Try again.");
    case 429:
      return other("Too many sign-ins from here just now. Wait a few minutes and try again.");
    default:
      return common_rule(answer->status);
  }
}

// The token is a plain string here, not an optional, so the Authorization header always goes
// along.
SiteResult<void> revoke_token(const Site& site, const std::string& token) {
  auto answer = send_request(site, build_request("DELETE", "/api/user/app/token", token, {}, std::nullopt));
  if (!answer) return std::unexpected(answer.error());
  // 401: the token is gone already.
  if (answer->status == 204 || answer->status == 401) return {};
  return common_rule(answer->status);
}

SiteResult<std::vector<SiteScore>> search_scores(const Site& site, const std::optional<std::string>& token,
                                                 std::string_view search, std::uint32_t page) {
  // Encoding keeps the search one query value: "a&b" goes as "a%26b" instead of starting a new
  // parameter.
  const std::string path =
      fmt::format("/api/search?search={}&page={}", percent_encode(search), page == 0 ? 1u : page);
  auto answer = send_request(site, build_request("GET", path, token, {}, std::nullopt));
  if (!answer) return std::unexpected(answer.error());
  if (answer->status == 200) return read_record<std::vector<SiteScore>>(answer->body);
  // A 204 counts as a lost sign-in here, as a 401 does. A 200 with an empty array is a success
  // with no scores.
  if (answer->status == 204 || answer->status == 401) return revoked();
  return common_rule(answer->status);
}

SiteResult<Catalog> fetch_catalog(const Site& site) {
  auto answer =
      send_request(site, build_request("GET", "/exercises/exercises.json", no_token(), {}, std::nullopt));
  if (!answer) return std::unexpected(answer.error());
  if (answer->status != 200) return common_rule(answer->status);
  auto list = read_record<ExerciseList>(answer->body);
  // The error is wrapped anew because the list and the catalogue are different result types.
  if (!list) return std::unexpected(list.error());
  Catalog catalog;
  // Divisions come first: the exercise filter below looks only among those kept here, so an
  // unpublished division takes its exercises with it.
  for (Division& division : list->divisions) {
    if (division.published) catalog.divisions.push_back(std::move(division));
  }
  for (Exercise& exercise : list->exercises) {
    // The prefix is tested as well because is_score_id also accepts demo ids and plain digits. The
    // bare "exercise-" has the prefix but fails is_score_id.
    const bool listed =
        exercise.id.starts_with("exercise-") && is_score_id(exercise.id) &&
        std::ranges::any_of(catalog.divisions, [&](const Division& d) { return d.id == exercise.division; });
    if (listed) catalog.exercises.push_back(std::move(exercise));
  }
  // Copies the built-in list, which doesn't depend on the site's answer.
  catalog.demos = demo_songs();
  return catalog;
}

SiteResult<Progress> fetch_progress(const Site& site, const std::optional<std::string>& token) {
  auto answer = send_request(site, build_request("GET", "/api/exercise/progress", token, {}, std::nullopt));
  if (!answer) return std::unexpected(answer.error());
  if (answer->status == 200) return read_record<Progress>(answer->body);
  if (answer->status == 401) return revoked();
  return common_rule(answer->status);
}

SiteResult<Saved> post_clean_play(const Site& site, const std::optional<std::string>& token,
                                  std::string_view exercise, double speed) {
  // std::round takes halves away from zero.
  const double sent = std::round(speed * 10.0) / 10.0;
  json::Writer w;
  w.begin_object();
  w.key("exercise");
  w.string(exercise);
  w.key("speed");
  w.f64(sent);  // null when not finite
  w.end_object();
  auto answer = send_request(site, build_json_request("/api/exercise/progress", token, w.take()));
  if (!answer) return std::unexpected(answer.error());
  switch (answer->status) {
    case 200:
      return read_record<Saved>(answer->body);
    case 400:
      // Names the speed the caller gave, not the rounded one that was sent.
      return other(fmt::format("Vantrel didn't take a clean play of {} at {} %.", exercise,
                               base::f64_display_text(speed)));
    case 401:
      return revoked();
    default:
      return common_rule(answer->status);
  }
}

SiteResult<Practised> post_sessions(const Site& site, const std::optional<std::string>& token,
                                    std::span<const Session> sessions) {
  // Nothing to post counts as a success with no ids saved or rejected.
  if (sessions.empty()) return Practised{};
  // Of 250 sessions the first 100 go out and the other 150 are dropped without an error, so a
  // caller with more must call again with the rest. The min also keeps first() within the span.
  const std::string body = write_sessions(sessions.first(std::min(sessions.size(), max_sessions_a_request)));
  auto answer = send_request(site, build_json_request("/api/practice/sessions", token, body));
  if (!answer) return std::unexpected(answer.error());
  if (answer->status == 200) return read_record<Practised>(answer->body);
  if (answer->status == 401) return revoked();
  return common_rule(answer->status);
}

}  // namespace vantrel::site
