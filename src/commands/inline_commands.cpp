#include "commands/inline_commands.hpp"

#include "commands/arguments.hpp"
#include "commands/preset_commands.hpp"
#include "commands/replies.hpp"
#include "model/project_checks.hpp"
#include "tone/preset_json.hpp"

namespace vantrel::commands {
namespace {

void audio_extensions_command(const Context&, Call, Responder answer) {
  Writer w;
  w.begin_array();
  for (const auto extension : audio_extensions) w.string(extension);
  w.end_array();
  answer_json(answer, w.take());
}

void score_grid_command(const Context&, Call call, Responder answer) {
  auto score = read_arg<model::Score>(call, "score");
  if (!score) return reject(answer, score.error());
  if (auto checked = model::check_score(*score); !checked) return reject(answer, checked.error());
  answer_json(answer, score_grid_json(model::build_score_grid(*score)));
}

void library_body(const Context& cx, Call, Responder answer) {
  answer_result(answer, library_command(*cx.app->desktop));
}

void save_preset_body(const Context& cx, Call call, Responder answer) {
  auto preset = read_arg<tone::Preset>(call, "preset");
  if (!preset) return reject(answer, preset.error());
  auto saved = save_preset_command(*cx.app->desktop, std::move(*preset));
  if (!saved) return reject(answer, saved.error());
  answer_json(answer, tone::preset_to_json(*saved));
}

void delete_preset_body(const Context& cx, Call call, Responder answer) {
  auto id = read_arg<std::string>(call, "id");
  if (!id) return reject(answer, id.error());
  answer_status(answer, delete_preset_command(*cx.app->desktop, *id));
}

}  // namespace

void add_inline_commands(Dispatcher& dispatcher) {
  dispatcher.add("audio_extensions", audio_extensions_command);
  dispatcher.add("score_grid", score_grid_command);
  dispatcher.add("library", library_body);
  dispatcher.add("save_preset", save_preset_body);
  dispatcher.add("delete_preset", delete_preset_body);
}

}  // namespace vantrel::commands
