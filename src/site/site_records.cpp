/*
 * Turns the site's JSON into records, and practice sessions into JSON. A record's read_value names
 * its keys, has record open the value, and then reads the fields by their index in that key list;
 * the first failing field ends the read. Fields read before a fault stay in out, so out is only
 * meaningful after success. In the other direction write_sessions wraps the objects that
 * write_session builds. The demo list lives here too, and is_score_id checks ids against it.
 */
#include "site/site_records.hpp"

#include <fmt/format.h>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

namespace vantrel::site {
namespace {

namespace json = base::json;
using base::fail;
using base::Status;

// The fields of a record named `name`, which must be an object or an array.
base::Result<json::Fields> record(const json::Value& v, std::string_view name,
                                  std::span<const std::string_view> keys) {
  // Tested first so that a string or number is refused with the record's name in the message.
  if (!v.is_object() && !v.is_array())
    return json::fail_at(v.position(), fmt::format("expected struct {}", name));
  return json::Fields::of(v, keys);
}

// A list field: absent keeps the default (empty); anything but an array is
// refused as not a sequence.
template <typename T>
Status read_list(const json::Fields& fields, std::size_t index, std::vector<T>& out) {
  // When the field is absent, out isn't cleared, so the result is empty only if the caller's list
  // was.
  const json::Value* v = fields.find(index);
  if (v == nullptr) return {};
  if (!v->is_array()) return json::fail_at(v->position(), "expected a sequence");
  return json::read_value(*v, out);
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid for
// callers that hold on to it.
const std::vector<Demo>& demo_songs() {
  static const std::vector<Demo> demos = {
      {"vantrel-demo-1", "Night Drive"},
      {"vantrel-demo-2", "Low Tide Shuffle"},
      {"vantrel-demo-3", "Ember Waltz"},
      {"vantrel-demo-4", "Signal Fire"},
  };
  return demos;
}

bool is_score_id(std::string_view text) {
  constexpr std::string_view exercise = "exercise-";
  // The bare "exercise-" isn't longer than the prefix, so it drops to the digit test below and
  // fails at its 'e'.
  if (text.size() > exercise.size() && text.starts_with(exercise)) {
    for (const char c : text.substr(exercise.size())) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
  }
  // Each demo id is 14 bytes long. An id such as "vantrel-demo-10" has 15 and would be refused
  // until this length changes. A text of 14 digits matches no demo and goes on to the digit test.
  if (text.size() == 14) {
    for (const Demo& demo : demo_songs()) {
      if (demo.id == text) return true;
    }
  }
  // Twenty digits is the length of the largest 64-bit number. Only the length counts: twenty nines
  // pass although they don't fit in SiteScore::id.
  if (text.empty() || text.size() > 20) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Status read_value(const json::Value& v, SiteScore& out) {
  // The position in this list is the index used below, and also the value's place when the record
  // comes as an array. A key put in the middle shifts the ones after it, so the calls must move
  // with it.
  static constexpr std::string_view keys[] = {"id", "title", "document_name", "upload_date", "last_opened"};
  auto f = record(v, "Score", keys);
  // Result<Fields> and Status are different types, so the error is wrapped again.
  if (!f) return fail(f.error());
  if (auto s = f->require(0, out.id); !s) return s;
  if (auto s = f->read(1, out.title); !s) return s;
  if (auto s = f->read(2, out.document_name); !s) return s;
  if (auto s = f->read(3, out.upload_date); !s) return s;
  return f->read(4, out.last_opened);
}

Status read_value(const json::Value& v, Division& out) {
  static constexpr std::string_view keys[] = {"id", "name", "instrument", "published"};
  auto f = record(v, "Division", keys);
  if (!f) return fail(f.error());
  if (auto s = f->require(0, out.id); !s) return s;
  if (auto s = f->require(1, out.name); !s) return s;
  if (auto s = f->read(2, out.instrument); !s) return s;
  // A division left at the default of false is dropped by fetch_catalog, along with its exercises.
  return f->read(3, out.published);
}

Status read_value(const json::Value& v, Exercise& out) {
  static constexpr std::string_view keys[] = {"id", "title", "division", "level", "goal", "bars", "time"};
  auto f = record(v, "Exercise", keys);
  if (!f) return fail(f.error());
  if (auto s = f->require(0, out.id); !s) return s;
  if (auto s = f->require(1, out.title); !s) return s;
  // fetch_catalog matches this against the division ids, so an exercise whose division isn't among
  // them isn't listed.
  if (auto s = f->read(2, out.division); !s) return s;
  if (auto s = f->read(3, out.level); !s) return s;
  if (auto s = f->read(4, out.goal); !s) return s;
  if (auto s = f->read(5, out.bars); !s) return s;
  return f->read(6, out.time);
}

Status read_value(const json::Value& v, ExerciseList& out) {
  static constexpr std::string_view keys[] = {"divisions", "exercises"};
  auto f = record(v, "ExerciseList", keys);
  if (!f) return fail(f.error());
  if (auto s = read_list(*f, 0, out.divisions); !s) return s;
  return read_list(*f, 1, out.exercises);
}

Status read_value(const json::Value& v, Swapped& out) {
  static constexpr std::string_view keys[] = {"token", "email"};
  auto f = record(v, "Swapped", keys);
  if (!f) return fail(f.error());
  // Only read as a text here; exchange_code tests its form afterwards.
  if (auto s = f->require(0, out.token); !s) return s;
  return f->require(1, out.email);
}

Status read_value(const json::Value& v, Best& out) {
  static constexpr std::string_view keys[] = {"exercise", "speed", "date"};
  auto f = record(v, "Best", keys);
  if (!f) return fail(f.error());
  if (auto s = f->require(0, out.exercise); !s) return s;
  if (auto s = f->require(1, out.speed); !s) return s;
  return f->read(2, out.date);
}

Status read_value(const json::Value& v, Goal& out) {
  static constexpr std::string_view keys[] = {"exercise", "bpm"};
  auto f = record(v, "Goal", keys);
  if (!f) return fail(f.error());
  if (auto s = f->require(0, out.exercise); !s) return s;
  return f->require(1, out.bpm);
}

Status read_value(const json::Value& v, Progress& out) {
  static constexpr std::string_view keys[] = {"progress", "goals"};
  auto f = record(v, "Progress", keys);
  if (!f) return fail(f.error());
  // Either list may be missing, so an account without goals or clean plays still reads as a
  // Progress.
  if (auto s = read_list(*f, 0, out.progress); !s) return s;
  return read_list(*f, 1, out.goals);
}

Status read_value(const json::Value& v, Saved& out) {
  static constexpr std::string_view keys[] = {"speed", "improved"};
  auto f = record(v, "Saved", keys);
  if (!f) return fail(f.error());
  if (auto s = f->require(0, out.speed); !s) return s;
  return f->read(1, out.improved);
}

Status read_value(const json::Value& v, Practised& out) {
  static constexpr std::string_view keys[] = {"saved", "rejected"};
  auto f = record(v, "Practised", keys);
  if (!f) return fail(f.error());
  if (auto s = read_list(*f, 0, out.saved); !s) return s;
  return read_list(*f, 1, out.rejected);
}

Status read_value(const json::Value& v, std::vector<SiteScore>& out) {
  if (!v.is_array()) return json::fail_at(v.position(), "expected a sequence");
  // Unlike read_list, this empties out first, so scores from an earlier page don't mix with the
  // new ones.
  out.clear();
  for (const json::Value& item : v.items()) {
    // A fresh record for each item, so an optional value of one score can't carry over to the
    // next. One bad item fails the whole list.
    SiteScore score;
    if (auto s = read_value(item, score); !s) return s;
    out.push_back(std::move(score));
  }
  return {};
}

json::Value write_session(const Session& s) {
  std::vector<json::Member> members;
  auto add = [&](std::string key, json::Value value) {
    members.push_back({std::move(key), std::move(value), {}});
  };
  // Tests presence, not the number: a minSpeed of 0 is written, an absent one is not.
  auto add_count = [&](std::string key, const std::optional<std::uint32_t>& value) {
    if (value) add(std::move(key), json::Value::unsigned_integer(*value));
  };
  // The order of these calls gives the byte order of the keys, so a new key belongs at its sorted
  // place. Upper case sorts before lower case, which puts startMeasure ahead of startedAt.
  add("day", json::Value::string(s.day));
  add_count("endMeasure", s.end_measure);
  add("id", json::Value::string(s.id));
  add_count("maxSpeed", s.max_speed);
  add_count("minSpeed", s.min_speed);
  add_count("part", s.part);
  if (s.part_name) add("partName", json::Value::string(*s.part_name));
  add("score", json::Value::string(s.score));
  add("seconds", json::Value::unsigned_integer(s.seconds));
  add_count("startMeasure", s.start_measure);
  // Signed, unlike the counts, so a time before 1970 keeps its sign.
  add("startedAt", json::Value::integer(s.started_at));
  return json::Value::object(std::move(members));
}

// Writes as many sessions as it is given; the limit for one request is applied by post_sessions.
std::string write_sessions(std::span<const Session> sessions) {
  std::vector<json::Value> items;
  items.reserve(sessions.size());
  for (const Session& s : sessions) items.push_back(write_session(s));
  json::Writer w;
  w.begin_object();
  w.key("sessions");
  w.value(json::Value::array(std::move(items)));
  w.end_object();
  return w.take();
}

}  // namespace vantrel::site
