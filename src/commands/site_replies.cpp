/*
 * Turns the site's records into the JSON text that the site commands answer with. Each function
 * walks one record with a fresh Writer, using the shared field helpers for single values and
 * explicit arrays for lists, and returns the text with take(). Nothing is sorted or filtered:
 * lists keep the order they came in, and an empty list is written as []. Every begin call needs
 * its matching end before take(), or the text is not complete JSON.
 */
#include "commands/site_replies.hpp"

#include "commands/replies.hpp"

namespace vantrel::commands {
namespace {

// Writes the key and its array together. With no texts the result is an empty array, not null, so
// a reader can loop over it without a check.
void write_texts(Writer& w, std::string_view key, const std::vector<std::string>& texts) {
  w.key(key);
  w.begin_array();
  for (const std::string& text : texts) w.string(text);
  w.end_array();
}

}  // namespace

std::string account_status_json(const site::AccountStatus& status) {
  Writer w;
  w.begin_object();
  // Null when the status holds no email, so the key is there in either state.
  write_optional_text_field(w, "email", status.email);
  write_text_field(w, "site", status.site);
  write_optional_text_field(w, "unreachable", status.unreachable);
  base::json::write_bool_field(w, "kept", status.kept);
  base::json::write_bool_field(w, "signingIn", status.signing_in);
  w.end_object();
  return w.take();
}

std::string site_scores_json(std::span<const site::SiteScore> scores) {
  Writer w;
  // The reply is a bare array with no object around it; a search that finds nothing answers [].
  w.begin_array();
  for (const site::SiteScore& score : scores) {
    w.begin_object();
    // The id is written as a number here, while the ids in the catalogue below are strings.
    write_u64_field(w, "id", score.id);
    write_optional_text_field(w, "title", score.title);
    write_optional_text_field(w, "documentName", score.document_name);
    write_optional_text_field(w, "uploadDate", score.upload_date);
    write_optional_text_field(w, "lastOpened", score.last_opened);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

std::string catalog_json(const site::Catalog& catalog) {
  Writer w;
  w.begin_object();
  w.key("divisions");
  w.begin_array();
  for (const site::Division& division : catalog.divisions) {
    w.begin_object();
    write_text_field(w, "id", division.id);
    write_text_field(w, "name", division.name);
    write_text_field(w, "instrument", division.instrument);
    w.end_object();
  }
  w.end_array();
  w.key("exercises");
  w.begin_array();
  for (const site::Exercise& exercise : catalog.exercises) {
    w.begin_object();
    write_text_field(w, "id", exercise.id);
    write_text_field(w, "title", exercise.title);
    write_text_field(w, "division", exercise.division);
    write_text_field(w, "level", exercise.level);
    // The goal, the bars and the time may each be missing on their own. An exercise with only
    // bars, say 16, ends in "goal":null,"bars":16,"time":null.
    write_optional_f64_field(w, "goal", exercise.goal);
    write_optional_u64_field(w, "bars", exercise.bars);
    write_optional_text_field(w, "time", exercise.time);
    w.end_object();
  }
  w.end_array();
  w.key("demos");
  w.begin_array();
  for (const site::Demo& demo : catalog.demos) {
    w.begin_object();
    write_text_field(w, "id", demo.id);
    write_text_field(w, "title", demo.title);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

std::string progress_json(const site::Progress& progress) {
  Writer w;
  w.begin_object();
  w.key("progress");
  w.begin_array();
  // The bests and the goals are separate lists, each entry naming its own exercise. They are not
  // paired up here, so one list may name an exercise the other lacks.
  for (const site::Best& best : progress.progress) {
    w.begin_object();
    write_text_field(w, "exercise", best.exercise);
    write_f64_field(w, "speed", best.speed);
    write_optional_text_field(w, "date", best.date);
    w.end_object();
  }
  w.end_array();
  w.key("goals");
  w.begin_array();
  for (const site::Goal& goal : progress.goals) {
    w.begin_object();
    write_text_field(w, "exercise", goal.exercise);
    write_f64_field(w, "bpm", goal.bpm);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

std::string saved_json(const site::Saved& saved) {
  Writer w;
  w.begin_object();
  write_f64_field(w, "speed", saved.speed);
  base::json::write_bool_field(w, "improved", saved.improved);
  w.end_object();
  return w.take();
}

// Both lists are written each time. If one session "a" was saved and none refused, the reply is
// {"saved":["a"],"rejected":[]}.
std::string sessions_saved_json(const site::Practised& practised) {
  Writer w;
  w.begin_object();
  write_texts(w, "saved", practised.saved);
  write_texts(w, "rejected", practised.rejected);
  w.end_object();
  return w.take();
}

}  // namespace vantrel::commands
