/*
 * Turns JSON into preset records and back. Reading goes from text to a parsed value and then
 * through the read_value overloads, from the outer record down to its parts, and the first refusal
 * ends the read and is handed up unchanged. Writing goes through write_preset and write_family,
 * which put the keys in a fixed order. Each reader's key table is tied to its calls by position,
 * so a table and the numbers used with it must change together.
 */
#include "tone/preset_json.hpp"

#include <cstdint>

namespace vantrel::tone {

using base::Status;
using base::json::Fields;
using base::json::Form;
using base::json::Value;
using base::json::Writer;

namespace {

// A map from text to value read from an object, in which a key given twice
// keeps its later value.
template <typename T>
Status read_named(const Value& v, std::map<std::string, T>& out) {
  if (!v.is_object()) return base::json::fail_at(v.position(), "expected an object");
  // Old entries go, so the map ends up holding just what this object gives. After a refusal it
  // holds the members read before the bad one.
  out.clear();
  for (const auto& member : v.members()) {
    // A fresh value for each member, so that a field one member leaves out can't take over what
    // the member before it had.
    T value{};
    if (auto s = read_value(member.value, value); !s) return s;
    // Overwrites an earlier entry of the same key; a plain insert would keep the first.
    out.insert_or_assign(member.key, std::move(value));
  }
  return {};
}

void write_block(Writer& w, const BlockSpec& block) {
  w.begin_object();
  w.key("type");
  w.string(block.type);
  base::json::write_bool_field(w, "on", block.on);
  // An absent label is left out altogether, which keeps it distinct from an empty one.
  if (block.label) {
    w.key("label");
    w.string(*block.label);
  }
  // Settings come out in the map's key order, not in the order they were read.
  for (const auto& [key, value] : block.settings) {
    w.key(key);
    w.value(value);
  }
  w.end_object();
}

void write_knob(Writer& w, const Knob& knob) {
  w.begin_object();
  base::json::write_f32_field(w, "value", knob.value);
  w.key("targets");
  w.begin_array();
  for (const Target& t : knob.targets) {
    w.begin_object();
    w.key("block");
    w.unsigned_integer(t.block);
    w.key("param");
    w.string(t.param);
    base::json::write_f32_field(w, "from", t.from);
    base::json::write_f32_field(w, "to", t.to);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace

Status read_value(const Value& v, Target& out) {
  static constexpr std::string_view keys[] = {"block", "param", "from", "to"};
  auto fields = Fields::of(v, keys);
  if (!fields) return base::fail(fields.error());
  // The position is read as an unsigned 64-bit number and is not compared with the preset's
  // blocks, which aren't known here; apply_knob refuses one that is past the end.
  std::uint64_t block = 0;
  if (auto s = fields->require(0, block); !s) return s;
  out.block = static_cast<std::size_t>(block);
  if (auto s = fields->require(1, out.param); !s) return s;
  if (auto s = fields->require(2, out.from); !s) return s;
  return fields->require(3, out.to);
}

Status read_value(const Value& v, Knob& out) {
  static constexpr std::string_view keys[] = {"value", "targets"};
  auto fields = Fields::of(v, keys);
  if (!fields) return base::fail(fields.error());
  if (auto s = fields->require(0, out.value); !s) return s;
  return fields->require(1, out.targets);
}

Status read_value(const Value& v, BlockSpec& out) {
  static constexpr std::string_view keys[] = {"type", "on", "label"};
  // The array form is ruled out because settings are known by their keys alone, and an array would
  // have no place to name them.
  auto fields = Fields::of(v, keys, Form::object_only);
  if (!fields) return base::fail(fields.error());
  if (auto s = fields->require(0, out.type); !s) return s;
  if (auto s = fields->read(1, out.on); !s) return s;
  if (auto s = fields->read(2, out.label); !s) return s;
  out.settings.clear();
  // A second pass gathers what the key table doesn't cover: {"type": "x", "on": false, "gain": 5}
  // leaves one setting, gain. A name the kind doesn't have is kept too, and is refused only when
  // apply_setting resolves the block.
  for (const auto& member : v.members()) {
    if (member.key == keys[0] || member.key == keys[1] || member.key == keys[2]) continue;
    out.settings.insert_or_assign(member.key, member.value);
  }
  return {};
}

Status read_value(const Value& v, Preset& out) {
  // The order here is also the order of the array form. Since blocks is required and stands
  // seventh, an array must have at least seven entries, giving note, input and level even though
  // an object may leave them out.
  static constexpr std::string_view keys[] = {"id",    "name",   "family", "note", "input",
                                              "level", "blocks", "knobs",  "base", "user"};
  auto fields = Fields::of(v, keys);
  if (!fields) return base::fail(fields.error());
  if (auto s = fields->require(0, out.id); !s) return s;
  if (auto s = fields->require(1, out.name); !s) return s;
  if (auto s = fields->require(2, out.family); !s) return s;
  if (auto s = fields->read(3, out.note); !s) return s;
  if (auto s = fields->read(4, out.input); !s) return s;
  if (auto s = fields->read(5, out.level); !s) return s;
  if (auto s = fields->require(6, out.blocks); !s) return s;
  // The knobs are an object keyed by free names rather than a record with known fields, so the raw
  // value is fetched and given to read_named. When the key is absent, the map stays as the caller
  // passed it.
  if (const Value* knobs = fields->find(7)) {
    if (auto s = read_named(*knobs, out.knobs); !s) return s;
  }
  if (auto s = fields->read(8, out.base); !s) return s;
  return fields->read(9, out.user);
}

Status read_value(const Value& v, Family& out) {
  static constexpr std::string_view keys[] = {"id", "name", "blurb", "input", "default"};
  auto fields = Fields::of(v, keys);
  if (!fields) return base::fail(fields.error());
  if (auto s = fields->require(0, out.id); !s) return s;
  if (auto s = fields->require(1, out.name); !s) return s;
  if (auto s = fields->require(2, out.blurb); !s) return s;
  if (auto s = fields->require(3, out.input); !s) return s;
  return fields->require(4, out.default_preset);
}

Status read_value(const Value& v, File& out) {
  static constexpr std::string_view keys[] = {"families", "presets"};
  auto fields = Fields::of(v, keys);
  if (!fields) return base::fail(fields.error());
  if (auto s = fields->require(0, out.families); !s) return s;
  return fields->require(1, out.presets);
}

base::Result<Preset> read_preset(const Value& value) {
  // Starts from the struct's defaults, so a preset without level or user gets 0 dB and false. A
  // refused read drops the partly filled record instead of returning it.
  Preset preset;
  if (auto s = read_value(value, preset); !s) return base::fail(s.error());
  return preset;
}

base::Result<Preset> parse_preset(std::string_view text) {
  auto value = base::json::parse(text);
  // Text that isn't JSON fails here; JSON of the wrong form fails in read_preset. The caller sees
  // both as the same kind of error.
  if (!value) return base::fail(value.error());
  return read_preset(*value);
}

base::Result<File> parse_preset_file(std::string_view text) {
  auto value = base::json::parse(text);
  if (!value) return base::fail(value.error());
  File file;
  if (auto s = read_value(*value, file); !s) return base::fail(s.error());
  return file;
}

void write_family(Writer& w, const Family& family) {
  w.begin_object();
  // Pairs of key and pointer, so no string is copied; the pointers are used only while the
  // caller's family is alive. Table order is output order and matches the key table of the Family
  // reader, where "default" likewise stands for default_preset.
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"id", &family.id},
      {"name", &family.name},
      {"blurb", &family.blurb},
      {"input", &family.input},
      {"default", &family.default_preset},
  };
  for (const auto& [key, text] : fields) {
    w.key(key);
    w.string(*text);
  }
  w.end_object();
}

void write_preset(Writer& w, const Preset& preset) {
  w.begin_object();
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"id", &preset.id},     {"name", &preset.name},   {"family", &preset.family},
      {"note", &preset.note}, {"input", &preset.input},
  };
  for (const auto& [key, text] : texts) {
    w.key(key);
    w.string(*text);
  }
  base::json::write_f32_field(w, "level", preset.level);
  w.key("blocks");
  w.begin_array();
  for (const BlockSpec& block : preset.blocks) write_block(w, block);
  w.end_array();
  w.key("knobs");
  w.begin_object();
  // Knobs are written in the byte order of their names, so equal presets give equal text whatever
  // order the knobs were added in.
  for (const auto& [name, knob] : preset.knobs) {
    w.key(name);
    write_knob(w, knob);
  }
  w.end_object();
  // Written only when there is one, while user below is written even when false.
  if (preset.base) {
    w.key("base");
    w.string(*preset.base);
  }
  base::json::write_bool_field(w, "user", preset.user);
  w.end_object();
}

std::string preset_to_json(const Preset& preset) {
  // Differs from the indented form in layout alone, since both go through write_preset.
  Writer w(base::json::Layout::compact);
  write_preset(w, preset);
  return w.take();
}

std::string preset_to_indented_json(const Preset& preset) {
  Writer w(base::json::Layout::indented);
  write_preset(w, preset);
  return w.take();
}

void write_preset_list_field(Writer& w, std::string_view key, std::span<const Preset> presets) {
  // Writes a key first, so the caller must have an object open; an empty span still gives the key,
  // with an empty array.
  w.key(key);
  w.begin_array();
  for (const Preset& preset : presets) write_preset(w, preset);
  w.end_array();
}

}  // namespace vantrel::tone
