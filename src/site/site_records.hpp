#pragma once
// The records the site sends and the ones the studio sends it, with their
// JSON readers and writers. A record the site sends comes as an object
// (unknown keys skipped) or as an array of its values in field order.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"
#include "base/result.hpp"

namespace vantrel::site {

// One of the user's uploaded scores, as the search lists it.
struct SiteScore {
  std::uint64_t id = 0;
  std::optional<std::string> title;
  std::optional<std::string> document_name;
  std::optional<std::string> upload_date;
  std::optional<std::string> last_opened;
  bool operator==(const SiteScore&) const = default;
};

struct Division {
  std::string id;
  std::string name;
  std::string instrument;
  bool published = false;
  bool operator==(const Division&) const = default;
};

struct Exercise {
  std::string id;
  std::string title;
  std::string division;
  std::string level;
  std::optional<double> goal;  // beats per minute
  std::optional<std::uint32_t> bars;
  std::optional<std::string> time;
  bool operator==(const Exercise&) const = default;
};

// The catalogue file.
struct ExerciseList {
  std::vector<Division> divisions;
  std::vector<Exercise> exercises;
};

// The answer of the token exchange.
struct Swapped {
  std::string token;
  std::string email;
  bool operator==(const Swapped&) const = default;
};

struct Best {
  std::string exercise;
  double speed = 0.0;  // percent of the written tempo
  std::optional<std::string> date;
  bool operator==(const Best&) const = default;
};

struct Goal {
  std::string exercise;
  double bpm = 0.0;
  bool operator==(const Goal&) const = default;
};

struct Progress {
  std::vector<Best> progress;
  std::vector<Goal> goals;
  bool operator==(const Progress&) const = default;
};

// The answer to a posted clean play.
struct Saved {
  double speed = 0.0;  // the best speed after this play, in percent
  bool improved = false;
  bool operator==(const Saved&) const = default;
};

// The answer to posted practice sessions: the ids kept and refused for good.
struct Practised {
  std::vector<std::string> saved;
  std::vector<std::string> rejected;
  bool operator==(const Practised&) const = default;
};

// One stretch of practice on one score, as the page hands it over.
struct Session {
  std::string id;
  std::string day;              // yyyy-mm-dd, local
  std::int64_t started_at = 0;  // seconds since 1970
  std::string score;
  std::uint32_t seconds = 0;
  std::optional<std::uint32_t> part;
  std::optional<std::string> part_name;
  std::optional<std::uint32_t> start_measure;
  std::optional<std::uint32_t> end_measure;
  std::optional<std::uint32_t> min_speed;
  std::optional<std::uint32_t> max_speed;
  bool operator==(const Session&) const = default;
};

struct Demo {
  std::string id;
  std::string title;
  bool operator==(const Demo&) const = default;
};

// The catalogue as the page gets it: published divisions, the exercises
// that belong to them, and the built-in demo songs.
struct Catalog {
  std::vector<Division> divisions;
  std::vector<Exercise> exercises;
  std::vector<Demo> demos;
  bool operator==(const Catalog&) const = default;
};

// The four demo songs, in their order.
const std::vector<Demo>& demo_songs();

// Whether a text names a score the site can serve: "exercise-" and one or
// more of a-z 0-9 '-', one of the demo ids, or 1 to 20 ASCII digits.
bool is_score_id(std::string_view text);

// Readers of the site's records; the message is the reader's description
// of the fault, with its line and column.
base::Status read_value(const base::json::Value& v, SiteScore& out);
base::Status read_value(const base::json::Value& v, Division& out);
base::Status read_value(const base::json::Value& v, Exercise& out);
base::Status read_value(const base::json::Value& v, ExerciseList& out);
base::Status read_value(const base::json::Value& v, Swapped& out);
base::Status read_value(const base::json::Value& v, Best& out);
base::Status read_value(const base::json::Value& v, Goal& out);
base::Status read_value(const base::json::Value& v, Progress& out);
base::Status read_value(const base::json::Value& v, Saved& out);
base::Status read_value(const base::json::Value& v, Practised& out);
// A list of scores, the whole answer of a search.
base::Status read_value(const base::json::Value& v, std::vector<SiteScore>& out);

// The session as the site receives it: keys in byte order, absent optional
// values left out.
base::json::Value write_session(const Session& session);
// {"sessions":[...]}.
std::string write_sessions(std::span<const Session> sessions);

}  // namespace vantrel::site
