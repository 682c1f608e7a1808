/*
 * Turns JSON values into the project, score, preset, export format and device records. Each record
 * reader pairs a static table of keys with the members they fill; read_record walks the JSON and
 * calls back with a field index, and the value found there goes to the from_value overload for the
 * member's type. A record is built in a local and moved to the caller's object only on success,
 * and the first error is passed up unchanged. The functions at the end wrap the same readers in a
 * Result.
 */
#include "commands/argument_records.hpp"

#include <array>

namespace vantrel::commands {
namespace {

// read_record tests only for `req`, so `def` and `opt` act alike there: an absent key leaves the
// member as the fresh record had it.
constexpr Need req = Need::required;
constexpr Need def = Need::defaulted;
constexpr Need opt = Need::optional;

template <typename T>
base::Result<T> read_whole(const Value& v) {
  T out{};
  if (auto s = from_value(v, out); !s) return base::fail(s.error());
  return out;
}

// The word's index becomes the enumerator by a plain cast, so `words` must list the enumerators in
// the order of their values, counted from 0. A refused word leaves `out` alone.
template <typename E, std::size_t N>
base::Status read_enum(const Value& v, E& out, const std::array<std::string_view, N>& words) {
  auto index = read_word(v, words);
  if (!index) return base::fail(index.error());
  out = static_cast<E>(*index);
  return {};
}

// Reads a record whose fields, in the order `spec` names them, go to
// `members`; the last member takes any field past the others. `out` changes
// only when the whole record reads.
template <typename Record, typename... Fields>
base::Status read_members(const Value& v, const RecordSpec& spec, Record& out, Fields Record::*... members) {
  // Starts from the record's own initial values, not from `out`, so a key left out never keeps
  // what the caller had there.
  Record r;
  auto s = read_record(v, spec, [&](std::size_t i, const Value& x) -> base::Status {
    base::Status read;
    std::size_t at = 0;
    // Member pointers of different types can't be picked by a run-time index, so the fold below
    // tries them in turn, counting with `at`, and stops at the first that returns true. For Cycle
    // with i = 1, `on` makes `at` 1 and is passed by, `from` makes it 2 and is read, and `to`
    // isn't visited.
    const auto read_one = [&](auto member) {
      const bool last = ++at == sizeof...(members);
      if (at - 1 != i && !last) return false;
      read = from_value(x, r.*member);
      return true;
    };
    (read_one(members) || ...);
    return read;
  });
  if (s) out = std::move(r);
  return s;
}

}  // namespace

// "guitar" gives index 0 and "audio" index 1; "drum" fails with "unknown variant `drum`, expected
// `guitar` or `audio`".
base::Status from_value(const Value& v, model::Kind& out) {
  static constexpr std::array<std::string_view, 2> words = {"guitar", "audio"};
  return read_enum(v, out, words);
}

base::Status from_value(const Value& v, model::ScorePart& out) {
  static constexpr std::array<std::string_view, 2> words = {"backing", "guide"};
  return read_enum(v, out, words);
}

base::Status from_value(const Value& v, audiofile::Format& out) {
  static constexpr std::array<std::string_view, 3> words = {"wav", "flac", "mp3"};
  return read_enum(v, out, words);
}

// Only the index links a key to its member, so the table and the member pointers must keep the
// same order. A swap in one list alone still compiles and fills the wrong member.
base::Status from_value(const Value& v, model::Cycle& out) {
  static constexpr FieldSpec fields[] = {{"on", req}, {"from", req}, {"to", req}};
  return read_members(v, {"struct Cycle", fields}, out, &model::Cycle::on, &model::Cycle::from,
                      &model::Cycle::to);
}

// In array form three or four elements will do, since the last field isn't required; five give
// "invalid length 5, expected fewer elements in array".
base::Status from_value(const Value& v, model::Played& out) {
  static constexpr FieldSpec fields[] = {{"score", req}, {"part", req}, {"speed", req}, {"practice", def}};
  return read_members(v, {"struct Played", fields}, out, &model::Played::score, &model::Played::part,
                      &model::Played::speed, &model::Played::practice);
}

base::Status from_value(const Value& v, model::Take& out) {
  static constexpr FieldSpec fields[] = {{"file", req}, {"origin", req}, {"played", opt}};
  return read_members(v, {"struct Take", fields}, out, &model::Take::file, &model::Take::origin,
                      &model::Take::played);
}

// `takes`, at index 5, is required, so the array form needs six elements even though the two fades
// may be absent as keys. An array of three passes over indexes 3 and 4 and fails with "invalid
// length 5, expected struct Region with 7 elements".
base::Status from_value(const Value& v, model::Region& out) {
  static constexpr FieldSpec fields[] = {{"id", req},      {"start", req}, {"length", req}, {"fadeIn", def},
                                         {"fadeOut", def}, {"takes", req}, {"take", def}};
  return read_members(v, {"struct Region", fields}, out, &model::Region::id, &model::Region::start,
                      &model::Region::length, &model::Region::fadeIn, &model::Region::fadeOut,
                      &model::Region::takes, &model::Region::take);
}

// Two elements, `id` and `name`, make the shortest array form. Position is meaning there, so a key
// inserted in the middle would shift every later element; a new one belongs at the end.
base::Status from_value(const Value& v, model::Track& out) {
  static constexpr FieldSpec fields[] = {{"id", req},    {"name", req},    {"kind", def}, {"preset", opt},
                                         {"saved", opt}, {"volume", def},  {"pan", def},  {"mute", def},
                                         {"solo", def},  {"regions", def}, {"away", def}, {"score", opt}};
  return read_members(v, {"struct Track", fields}, out, &model::Track::id, &model::Track::name,
                      &model::Track::kind, &model::Track::preset, &model::Track::saved, &model::Track::volume,
                      &model::Track::pan, &model::Track::mute, &model::Track::solo, &model::Track::regions,
                      &model::Track::away, &model::Track::score);
}

// An empty array gets past the first three fields and fails at `beats` with "invalid length 3,
// expected struct Measure with 8 elements". Six elements are the fewest that read.
base::Status from_value(const Value& v, model::Measure& out) {
  static constexpr FieldSpec fields[] = {{"number", opt},        {"scoreIndex", opt}, {"reprise", def},
                                         {"beats", req},         {"beatType", req},   {"bpm", req},
                                         {"beatDurations", opt}, {"skipped", def}};
  return read_members(v, {"struct Measure", fields}, out, &model::Measure::number,
                      &model::Measure::scoreIndex, &model::Measure::reprise, &model::Measure::beats,
                      &model::Measure::beatType, &model::Measure::bpm, &model::Measure::beatDurations,
                      &model::Measure::skipped);
}

base::Status from_value(const Value& v, model::Section& out) {
  static constexpr FieldSpec fields[] = {{"first", req}, {"last", req}, {"label", req}};
  return read_members(v, {"struct Section", fields}, out, &model::Section::first, &model::Section::last,
                      &model::Section::label);
}

// As a key `id` may be left out, but in array form its place at the front must be filled, and the
// array must reach `measures`, the seventh element.
base::Status from_value(const Value& v, model::Score& out) {
  static constexpr FieldSpec fields[] = {{"id", def},       {"title", req},    {"file", req},
                                         {"part", req},     {"partName", def}, {"speed", req},
                                         {"measures", req}, {"sections", def}};
  return read_members(v, {"struct Score", fields}, out, &model::Score::id, &model::Score::title,
                      &model::Score::file, &model::Score::part, &model::Score::partName, &model::Score::speed,
                      &model::Score::measures, &model::Score::sections);
}

// Absent keys are reported in table order, so an empty object fails with "missing field `name`":
// `version` stands first but has a default.
base::Status from_value(const Value& v, model::Project& out) {
  static constexpr FieldSpec fields[] = {{"version", def},  {"name", req},  {"bpm", req},
                                         {"beats", req},    {"cycle", def}, {"tracks", req},
                                         {"selected", def}, {"score", opt}};
  return read_members(v, {"struct Project", fields}, out, &model::Project::version, &model::Project::name,
                      &model::Project::bpm, &model::Project::beats, &model::Project::cycle,
                      &model::Project::tracks, &model::Project::selected, &model::Project::score);
}

// Written out by hand, not through read_members, because `block` needs a conversion on the way in.
base::Status from_value(const Value& v, tone::Target& out) {
  static constexpr FieldSpec fields[] = {{"block", req}, {"param", req}, {"from", req}, {"to", req}};
  tone::Target r;
  auto s = read_record(v, {"struct Target", fields}, [&](std::size_t i, const Value& x) -> base::Status {
    switch (i) {
      case 0: {
        // The unsigned 64-bit reader takes a std::uint64_t&, which can't bind to a std::size_t
        // where the two are distinct types, hence the local. If the read fails, the 0 stored here
        // is dropped along with `r`.
        std::uint64_t block = 0;
        auto read = from_value(x, block);
        r.block = static_cast<std::size_t>(block);
        return read;
      }
      case 1:
        return from_value(x, r.param);
      case 2:
        return from_value(x, r.from);
      default:
        return from_value(x, r.to);
    }
  });
  if (s) out = std::move(r);
  return s;
}

base::Status from_value(const Value& v, tone::Knob& out) {
  static constexpr FieldSpec fields[] = {{"value", req}, {"targets", req}};
  return read_members(v, {"struct Knob", fields}, out, &tone::Knob::value, &tone::Knob::targets);
}

// The `false` in the spec turns the array form off: settings are known by key and have no
// position. An array is refused with "invalid type: sequence, expected struct BlockSpec".
base::Status from_value(const Value& v, tone::BlockSpec& out) {
  static constexpr FieldSpec fields[] = {{"type", req}, {"on", def}, {"label", opt}};
  tone::BlockSpec r;
  auto s = read_record(
      v, {"struct BlockSpec", fields, false},
      [&](std::size_t i, const Value& x) -> base::Status {
        switch (i) {
          case 0:
            return from_value(x, r.type);
          case 1:
            return from_value(x, r.on);
          default:
            return from_value(x, r.label);
        }
      },
      [&](const std::string& key, const Value& x) -> base::Status {
        // Keys outside the table land here with their values unchecked. In an object with "type",
        // "gain" and "on", "gain" is stored first, as keys come in byte order, and the other two
        // go to the switch above.
        r.settings.insert_or_assign(key, x);
        return {};
      });
  if (s) out = std::move(r);
  return s;
}

// `blocks`, at index 6, is the last required field, so the array form needs at least seven
// elements.
base::Status from_value(const Value& v, tone::Preset& out) {
  static constexpr FieldSpec fields[] = {{"id", req},    {"name", req},  {"family", req}, {"note", def},
                                         {"input", def}, {"level", def}, {"blocks", req}, {"knobs", def},
                                         {"base", opt},  {"user", def}};
  return read_members(v, {"struct Preset", fields}, out, &tone::Preset::id, &tone::Preset::name,
                      &tone::Preset::family, &tone::Preset::note, &tone::Preset::input, &tone::Preset::level,
                      &tone::Preset::blocks, &tone::Preset::knobs, &tone::Preset::base, &tone::Preset::user);
}

// "struct Config" is the name the page sees in messages, though the C++ type is called otherwise.
// All four keys must be present; whether null will do is up to the reader of the member's type.
base::Status from_value(const Value& v, app::SoundConfig& out) {
  static constexpr FieldSpec fields[] = {{"input", req}, {"channel", req}, {"output", req}, {"buffer", req}};
  return read_members(v, {"struct Config", fields}, out, &app::SoundConfig::input, &app::SoundConfig::channel,
                      &app::SoundConfig::output, &app::SoundConfig::buffer);
}

// Callers get a whole value or the first message, never a partly filled record.
base::Result<model::Project> project_from_value(const Value& v) { return read_whole<model::Project>(v); }
base::Result<model::Score> score_from_value(const Value& v) { return read_whole<model::Score>(v); }
base::Result<tone::Preset> preset_from_value(const Value& v) { return read_whole<tone::Preset>(v); }
base::Result<audiofile::Format> format_from_value(const Value& v) { return read_whole<audiofile::Format>(v); }
base::Result<app::SoundConfig> config_from_value(const Value& v) { return read_whole<app::SoundConfig>(v); }

}  // namespace vantrel::commands
