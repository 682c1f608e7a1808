#pragma once
// The JSON forms of the preset records. Reading checks the form only (whether
// the preset makes sense is for resolution): a record is an object, keys in
// any order and unknown keys skipped, or an array of its fields in order with
// defaulted fields left off the end; a BlockSpec is an object only, and its
// keys other than `type`, `on` and `label` are its settings. Writing gives
// the fixed key order, compact or indented as the writer is laid out.
#include <span>
#include <string>
#include <string_view>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/result.hpp"
#include "tone/preset.hpp"

namespace vantrel::tone {

// Records from a JSON value; a refusal names its place in the text it came from.
base::Status read_value(const base::json::Value& v, Target& out);
base::Status read_value(const base::json::Value& v, Knob& out);
base::Status read_value(const base::json::Value& v, BlockSpec& out);
base::Status read_value(const base::json::Value& v, Preset& out);
base::Status read_value(const base::json::Value& v, Family& out);
base::Status read_value(const base::json::Value& v, File& out);

// A Preset from a JSON value, as a command or the project file carries it.
base::Result<Preset> read_preset(const base::json::Value& value);

// A Preset from a whole JSON text (only white space may follow it).
base::Result<Preset> parse_preset(std::string_view text);

// A File from a whole JSON text; a fault reads "{what} at line {l} column {c}".
base::Result<File> parse_preset_file(std::string_view text);

// A Preset at the writer's current place: `id`, `name`, `family`, `note`,
// `input`, `level`, `blocks`, `knobs`, `base` when present, `user`.
void write_preset(base::json::Writer& w, const Preset& preset);

// A Family at the writer's current place: `id`, `name`, `blurb`, `input`, `default`.
void write_family(base::json::Writer& w, const Family& family);

// The preset as compact JSON, as command replies carry it.
std::string preset_to_json(const Preset& preset);

// The preset as indented JSON, as a user preset file holds it.
std::string preset_to_indented_json(const Preset& preset);

// A member of an open object: the key and an array of the presets.
void write_preset_list_field(base::json::Writer& w, std::string_view key, std::span<const Preset> presets);

}  // namespace vantrel::tone
