/*
 * Builds the page's library in two steps: library_view gathers the factory and user presets into
 * one view, and library_to_json writes that view as a single JSON object. Both pass a Result
 * along, so a presets folder that couldn't be had travels through as an error and comes out in
 * place of the JSON. The writers for parameters, choices and kinds each emit one whole object, so
 * the loops can call them between begin_array and end_array.
 */
#include "tone/library.hpp"

#include "base/json_writer.hpp"
#include "tone/factory_presets.hpp"
#include "tone/preset_json.hpp"
#include "tone/user_presets.hpp"

namespace vantrel::tone {

namespace {

using base::json::Writer;

void write_text_field(Writer& w, std::string_view key, std::string_view text) {
  w.key(key);
  w.string(text);
}

void write_param(Writer& w, const ParamDef& p) {
  w.begin_object();
  write_text_field(w, "name", p.name);
  write_text_field(w, "label", p.label);
  base::json::write_f32_field(w, "min", p.min);
  base::json::write_f32_field(w, "max", p.max);
  base::json::write_f32_field(w, "default", p.default_value);
  write_text_field(w, "unit", p.unit);
  base::json::write_bool_field(w, "log", p.log);
  base::json::write_bool_field(w, "live", p.live);
  w.end_object();
}

void write_choice(Writer& w, const ChoiceDef& c) {
  w.begin_object();
  write_text_field(w, "name", c.name);
  write_text_field(w, "label", c.label);
  w.key("options");
  w.begin_array();
  for (const OptionDef& option : c.options) {
    // An option goes out as a pair told apart by place alone, value first and label second, so the
    // order of these two strings matters to the reader.
    w.begin_array();
    w.string(option.value);
    w.string(option.label);
    w.end_array();
  }
  w.end_array();
  w.end_object();
}

void write_kind(Writer& w, const KindDef& kind) {
  w.begin_object();
  write_text_field(w, "name", kind.name);
  write_text_field(w, "label", kind.label);
  w.key("params");
  w.begin_array();
  for (const ParamDef& p : kind.params) write_param(w, p);
  w.end_array();
  w.key("choices");
  w.begin_array();
  for (const ChoiceDef& c : kind.choices) write_choice(w, c);
  w.end_array();
  w.end_object();
}

}  // namespace

base::Result<LibraryView> library_view(const base::Result<std::filesystem::path>& presets_dir) {
  // Without the folder the whole view is refused, factory presets included.
  if (!presets_dir) return base::fail(presets_dir.error());
  LibraryView view;
  view.user = list_user_presets(*presets_dir);
  const File& factory = factory_presets();
  // Assigning from the reference copies both lists, so the view owns them; kinds and knobs keep
  // their defaults, which view BLOCK_KINDS and KNOB_NAMES in place.
  view.families = factory.families;
  view.presets = factory.presets;
  return view;
}

base::Result<std::string> library_to_json(const base::Result<LibraryView>& view) {
  if (!view) return base::fail(view.error());
  Writer w(base::json::Layout::compact);
  w.begin_object();
  w.key("kinds");
  w.begin_array();
  for (const KindDef& kind : view->kinds) write_kind(w, kind);
  w.end_array();
  w.key("knobs");
  w.begin_array();
  for (std::string_view name : view->knobs) w.string(name);
  w.end_array();
  w.key("families");
  w.begin_array();
  for (const Family& family : view->families) write_family(w, family);
  w.end_array();
  write_preset_list_field(w, "presets", view->presets);
  write_preset_list_field(w, "user", view->user);
  w.end_object();
  return w.take();
}

}  // namespace vantrel::tone
