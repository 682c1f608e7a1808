/*
 * Maps the document to JSON and back, with one `read_value` overload for each type and a writer
 * for each record. The readers list a record's keys in an array and address them by index;
 * `require` and `read` separate the keys that must be there from those that may be missing, and
 * fields with types of their own lead to further overloads. The writers emit keys in the same
 * order and leave some out when they hold nothing. Ranges and links between fields aren't judged
 * here: `check_project` does that on the finished document.
 */
#include "model/project_json.hpp"

#include <string_view>

#include "tone/preset_json.hpp"

namespace vantrel::model {
namespace {

using base::Status;
using base::json::Fields;
using base::json::Value;
using base::json::Writer;

// A unit variant: its name as a string, or an object whose one key is the
// name and whose value is null.
template <typename E, std::size_t N>
Status read_variant(const Value& v, const std::string_view (&names)[N], std::string_view expected, E& out) {
  // Both "audio" and {"audio": null} end up as a pointer to the text `audio`, borrowed from `v`
  // and so not copied. Any other shape leaves it null and falls through to the refusal.
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.text();
  } else if (v.is_object() && v.members().size() == 1 && v.members()[0].value.is_null()) {
    name = &v.members()[0].key;
  }
  if (name) {
    // The place in the list is the enumerator's value: "audio" matches at 1 and becomes
    // Kind::audio. `out` is left alone when nothing matches.
    for (std::size_t i = 0; i < N; ++i) {
      if (*name == names[i]) {
        out = static_cast<E>(i);
        return {};
      }
    }
  }
  return base::json::fail_at(v.position(), expected);
}

// Indexed by enumerator value for writing and searched for reading, so both lists must follow the
// order of their enums. Swapping two names would silently change the meaning of saved files.
constexpr std::string_view kind_names[] = {"guitar", "audio"};
constexpr std::string_view score_part_names[] = {"backing", "guide"};

// Reads fields in turn, stopping at the first refusal.
#define VANTREL_TRY(expr)              \
  do {                                 \
    if (auto s = (expr); !s) return s; \
  } while (false)

// Keeps an absent number visible as null, which also holds its place inside `beatDurations`:
// dropping it would shift the later beats.
void write_optional_f64(Writer& w, const std::optional<double>& number) {
  if (number) {
    w.f64(*number);
  } else {
    w.null();
  }
}

void write_played(Writer& w, const Played& played) {
  w.begin_object();
  w.key("score");
  w.string(played.score);
  w.key("part");
  w.unsigned_integer(played.part);
  base::json::write_f32_field(w, "speed", played.speed);
  // Written only when true; the reader takes a missing key as false, so nothing is lost.
  if (played.practice) base::json::write_bool_field(w, "practice", true);
  w.end_object();
}

void write_take(Writer& w, const Take& take) {
  w.begin_object();
  w.key("file");
  w.string(take.file);
  w.key("origin");
  w.integer(take.origin);
  // An absent context leaves the key out altogether, unlike the optional fields of a measure,
  // which are written as null.
  if (take.played) {
    w.key("played");
    write_played(w, *take.played);
  }
  w.end_object();
}

void write_regions(Writer& w, std::string_view key, const std::vector<Region>& regions) {
  w.key(key);
  w.begin_array();
  for (const Region& region : regions) write_region(w, region);
  w.end_array();
}

void write_measure(Writer& w, const Measure& m) {
  w.begin_object();
  w.key("number");
  write_optional_f64(w, m.number);
  w.key("scoreIndex");
  write_optional_f64(w, m.scoreIndex);
  base::json::write_bool_field(w, "reprise", m.reprise);
  w.key("beats");
  w.f64(m.beats);
  w.key("beatType");
  w.f64(m.beatType);
  w.key("bpm");
  w.f64(m.bpm);
  w.key("beatDurations");
  // An absent list and an empty one stay apart: the first becomes null, the second [].
  if (m.beatDurations) {
    w.begin_array();
    for (const auto& d : *m.beatDurations) write_optional_f64(w, d);
    w.end_array();
  } else {
    w.null();
  }
  base::json::write_bool_field(w, "skipped", m.skipped);
  w.end_object();
}

void write_section(Writer& w, const Section& s) {
  w.begin_object();
  w.key("first");
  w.unsigned_integer(s.first);
  w.key("last");
  w.unsigned_integer(s.last);
  w.key("label");
  w.string(s.label);
  w.end_object();
}

}  // namespace

Status read_value(const Value& v, Kind& out) {
  return read_variant(v, kind_names, "expected \"guitar\" or \"audio\"", out);
}

Status read_value(const Value& v, ScorePart& out) {
  return read_variant(v, score_part_names, "expected \"backing\" or \"guide\"", out);
}

// Inside a cycle all three keys are required, though the project may lack the cycle as a whole. As
// in the other record readers, the numbers are positions in `keys`, so a key put in the middle
// means renumbering those after it.
Status read_value(const Value& v, Cycle& out) {
  static constexpr std::string_view keys[] = {"on", "from", "to"};
  auto f = Fields::of(v, keys);
  if (!f) return base::fail(f.error());
  // Each step returns at once on a refusal, and the fields read before it keep their new values.
  // After a failure `out` is therefore a mixture that a caller must discard.
  VANTREL_TRY(f->require(0, out.on));
  VANTREL_TRY(f->require(1, out.from));
  return f->require(2, out.to);
}

Status read_value(const Value& v, Played& out) {
  static constexpr std::string_view keys[] = {"score", "part", "speed", "practice"};
  auto f = Fields::of(v, keys);
  if (!f) return base::fail(f.error());
  VANTREL_TRY(f->require(0, out.score));
  VANTREL_TRY(f->require(1, out.part));
  VANTREL_TRY(f->require(2, out.speed));
  // Has to accept a missing key, since `write_played` leaves `practice` out when it is false.
  return f->read(3, out.practice);
}

Status read_value(const Value& v, Take& out) {
  static constexpr std::string_view keys[] = {"file", "origin", "played"};
  auto f = Fields::of(v, keys);
  if (!f) return base::fail(f.error());
  VANTREL_TRY(f->require(0, out.file));
  VANTREL_TRY(f->require(1, out.origin));
  return f->read(2, out.played);
}

Status read_value(const Value& v, Region& out) {
  static constexpr std::string_view keys[] = {"id", "start", "length", "fadeIn", "fadeOut", "takes", "take"};
  auto f = Fields::of(v, keys);
  if (!f) return base::fail(f.error());
  VANTREL_TRY(f->require(0, out.id));
  VANTREL_TRY(f->require(1, out.start));
  VANTREL_TRY(f->require(2, out.length));
  // Without fade keys a region has fades of 0, and without `take` it plays index 0, the oldest
  // take.
  VANTREL_TRY(f->read(3, out.fadeIn));
  VANTREL_TRY(f->read(4, out.fadeOut));
  VANTREL_TRY(f->require(5, out.takes));
  return f->read(6, out.take);
}

Status read_value(const Value& v, Track& out) {
  static constexpr std::string_view keys[] = {"id",  "name", "kind", "preset",  "saved", "volume",
                                              "pan", "mute", "solo", "regions", "away",  "score"};
  auto f = Fields::of(v, keys);
  if (!f) return base::fail(f.error());
  VANTREL_TRY(f->require(0, out.id));
  VANTREL_TRY(f->require(1, out.name));
  // A missing kind reads as guitar. A track with neither `kind` nor `preset` is thus read without
  // complaint here, but `check_track` then refuses it as a guitar track without a sound.
  VANTREL_TRY(f->read(2, out.kind));
  VANTREL_TRY(f->read(3, out.preset));
  VANTREL_TRY(f->read(4, out.saved));
  VANTREL_TRY(f->read(5, out.volume));
  VANTREL_TRY(f->read(6, out.pan));
  VANTREL_TRY(f->read(7, out.mute));
  VANTREL_TRY(f->read(8, out.solo));
  VANTREL_TRY(f->read(9, out.regions));
  VANTREL_TRY(f->read(10, out.away));
  // On a track this key holds the name of a score part, not the score object that the same key
  // holds on the project.
  return f->read(11, out.score);
}

Status read_value(const Value& v, Measure& out) {
  static constexpr std::string_view keys[] = {"number",   "scoreIndex", "reprise",       "beats",
                                              "beatType", "bpm",        "beatDurations", "skipped"};
  auto f = Fields::of(v, keys);
  if (!f) return base::fail(f.error());
  VANTREL_TRY(f->read(0, out.number));
  VANTREL_TRY(f->read(1, out.scoreIndex));
  VANTREL_TRY(f->read(2, out.reprise));
  // Only the time and tempo are required. Whether the values can be played is left to
  // `playable_measure`.
  VANTREL_TRY(f->require(3, out.beats));
  VANTREL_TRY(f->require(4, out.beatType));
  VANTREL_TRY(f->require(5, out.bpm));
  VANTREL_TRY(f->read(6, out.beatDurations));
  return f->read(7, out.skipped);
}

Status read_value(const Value& v, Section& out) {
  static constexpr std::string_view keys[] = {"first", "last", "label"};
  auto f = Fields::of(v, keys);
  if (!f) return base::fail(f.error());
  VANTREL_TRY(f->require(0, out.first));
  VANTREL_TRY(f->require(1, out.last));
  return f->require(2, out.label);
}

Status read_value(const Value& v, Score& out) {
  static constexpr std::string_view keys[] = {"id",       "title", "file",     "part",
                                              "partName", "speed", "measures", "sections"};
  auto f = Fields::of(v, keys);
  if (!f) return base::fail(f.error());
  // An empty or missing id is normal, as for a local file; the file name must always be there.
  VANTREL_TRY(f->read(0, out.id));
  VANTREL_TRY(f->require(1, out.title));
  VANTREL_TRY(f->require(2, out.file));
  VANTREL_TRY(f->require(3, out.part));
  VANTREL_TRY(f->read(4, out.partName));
  VANTREL_TRY(f->require(5, out.speed));
  VANTREL_TRY(f->require(6, out.measures));
  return f->read(7, out.sections);
}

Status read_value(const Value& v, Project& out) {
  static constexpr std::string_view keys[] = {"version", "name",   "bpm",      "beats",
                                              "cycle",   "tracks", "selected", "score"};
  auto f = Fields::of(v, keys);
  if (!f) return base::fail(f.error());
  // The number is stored but not compared with anything, and `write_project` writes the same
  // number back. A missing one counts as 1.
  VANTREL_TRY(f->read(0, out.version));
  VANTREL_TRY(f->require(1, out.name));
  VANTREL_TRY(f->require(2, out.bpm));
  VANTREL_TRY(f->require(3, out.beats));
  VANTREL_TRY(f->read(4, out.cycle));
  VANTREL_TRY(f->require(5, out.tracks));
  VANTREL_TRY(f->read(6, out.selected));
  return f->read(7, out.score);
}

// Writes every key, including zero fades and a take index of 0, although the reader could do
// without them.
void write_region(Writer& w, const Region& region) {
  w.begin_object();
  w.key("id");
  w.string(region.id);
  w.key("start");
  w.integer(region.start);
  w.key("length");
  w.integer(region.length);
  w.key("fadeIn");
  w.integer(region.fadeIn);
  w.key("fadeOut");
  w.integer(region.fadeOut);
  w.key("takes");
  w.begin_array();
  for (const Take& take : region.takes) write_take(w, take);
  w.end_array();
  w.key("take");
  w.unsigned_integer(region.take);
  w.end_object();
}

void write_track(Writer& w, const Track& track) {
  w.begin_object();
  w.key("id");
  w.string(track.id);
  w.key("name");
  w.string(track.name);
  w.key("kind");
  // The enum value is used directly as an index, so `kind` must be one of the named enumerators.
  w.string(kind_names[static_cast<std::size_t>(track.kind)]);
  // An absent sound drops its key, which reads back as an absent optional.
  if (track.preset) {
    w.key("preset");
    tone::write_preset(w, *track.preset);
  }
  if (track.saved) {
    w.key("saved");
    tone::write_preset(w, *track.saved);
  }
  base::json::write_f32_field(w, "volume", track.volume);
  base::json::write_f32_field(w, "pan", track.pan);
  base::json::write_bool_field(w, "mute", track.mute);
  base::json::write_bool_field(w, "solo", track.solo);
  write_regions(w, "regions", track.regions);
  // Left out when empty, which reads back as an empty list; `regions` is written even when it has
  // no entries.
  if (!track.away.empty()) write_regions(w, "away", track.away);
  if (track.score) {
    w.key("score");
    w.string(score_part_names[static_cast<std::size_t>(*track.score)]);
  }
  w.end_object();
}

void write_score(Writer& w, const Score& score) {
  w.begin_object();
  w.key("id");
  w.string(score.id);
  w.key("title");
  w.string(score.title);
  w.key("file");
  w.string(score.file);
  w.key("part");
  w.unsigned_integer(score.part);
  w.key("partName");
  w.string(score.partName);
  base::json::write_f32_field(w, "speed", score.speed);
  w.key("measures");
  w.begin_array();
  for (const Measure& m : score.measures) write_measure(w, m);
  // The bars keep their playing order, which the array carries by position alone.
  w.end_array();
  w.key("sections");
  w.begin_array();
  for (const Section& s : score.sections) write_section(w, s);
  w.end_array();
  w.end_object();
}

void write_project(Writer& w, const Project& project) {
  w.begin_object();
  w.key("version");
  w.unsigned_integer(project.version);
  w.key("name");
  w.string(project.name);
  base::json::write_f32_field(w, "bpm", project.bpm);
  w.key("beats");
  w.unsigned_integer(project.beats);
  // The cycle has no writer of its own: its object is opened and closed here, with the three keys
  // its reader requires.
  w.key("cycle");
  w.begin_object();
  base::json::write_bool_field(w, "on", project.cycle.on);
  w.key("from");
  w.integer(project.cycle.from);
  w.key("to");
  w.integer(project.cycle.to);
  w.end_object();
  w.key("tracks");
  w.begin_array();
  for (const Track& track : project.tracks) write_track(w, track);
  w.end_array();
  w.key("selected");
  w.string(project.selected);
  // A project without a score has no such key, and the reader leaves the optional empty.
  if (project.score) {
    w.key("score");
    write_score(w, *project.score);
  }
  w.end_object();
}

}  // namespace vantrel::model
