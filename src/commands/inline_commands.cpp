/*
 * Answers the short commands directly, with no job handed to the pool, so a body that blocks would
 * hold up the event loop. The click, channel, monitor and cancel commands only store values in the
 * shared audio state and answer without waiting for them to take effect. The others write a log
 * note, open the log folder, describe the app, work out a score's grid or pass preset work to its
 * own functions. Arguments are read before anything is changed, and the first bad one ends the
 * call with its error.
 */
#include "commands/inline_commands.hpp"

#include <cmath>
#include <system_error>

#include "app/audio_state.hpp"
#include "app/log_file.hpp"
#include "commands/arguments.hpp"
#include "commands/audio_requests.hpp"
#include "commands/path_text.hpp"
#include "commands/preset_commands.hpp"
#include "commands/replies.hpp"
#include "model/project_checks.hpp"
#include "tone/preset_json.hpp"

namespace vantrel::commands {
namespace {

void note_body(const Context&, Call call, Responder answer) {
  auto level = read_arg<std::string>(call, "level");
  if (!level) return reject(answer, level.error());
  auto text = read_arg<std::string>(call, "text");
  if (!text) return reject(answer, text.error());
  app::write_note(*level, *text);
  answer_null(answer);
}

// There is a folder to open only once the log has started; whatever `open_folder` reports becomes
// the answer.
void open_log_folder_body(const Context& cx, Call, Responder answer) {
  const auto folder = app::started_log_folder();
  if (!folder) return reject(answer, "The log didn't start.");
  answer_status(answer, open_folder(*cx.app->desktop, *folder));
}

// All four arguments are read before the first store, so a bad one leaves the click as it was. The
// stores are separate, so a reader in between can see a new volume with the old tempo.
void set_click_body(const Context& cx, Call call, Responder answer) {
  auto on = read_arg<bool>(call, "on");
  if (!on) return reject(answer, on.error());
  auto volume = read_arg<float>(call, "volume");
  if (!volume) return reject(answer, volume.error());
  auto bpm = read_arg<float>(call, "bpm");
  if (!bpm) return reject(answer, bpm.error());
  auto beats = read_arg<std::uint32_t>(call, "beats");
  if (!beats) return reject(answer, beats.error());
  app::Audio* audio = audio_of(cx);
  if (audio == nullptr) return reject(answer, std::string(app::audio_thread_stopped));
  engine::AudioStatus& status = *audio->status;
  status.click_on.store(*on);
  // Out-of-range values are pulled in, not refused: a volume of 1.7 becomes 1. fmax returns its
  // other argument for a NaN, so a NaN volume ends as 0 and a NaN tempo as 20, where std::clamp
  // would let it through.
  status.click_volume.store(std::fmin(std::fmax(*volume, 0.0f), 1.0f));
  status.bpm.store(std::fmin(std::fmax(*bpm, 20.0f), 400.0f));
  // At least one beat and at most 16: 0 becomes 1 and 40 becomes 16.
  status.beats.store(*beats == 0 ? 1 : std::min<std::uint32_t>(*beats, 16));
  answer_null(answer);
}

void set_channel_body(const Context& cx, Call call, Responder answer) {
  auto channel = read_arg<std::uint64_t>(call, "channel");
  if (!channel) return reject(answer, channel.error());
  app::Audio* audio = audio_of(cx);
  if (audio == nullptr) return reject(answer, std::string(app::audio_thread_stopped));
  audio->status->input_channel.store(*channel);
  answer_null(answer);
}

void set_monitor_body(const Context& cx, Call call, Responder answer) {
  auto on = read_arg<bool>(call, "on");
  if (!on) return reject(answer, on.error());
  app::Audio* audio = audio_of(cx);
  if (audio == nullptr) return reject(answer, std::string(app::audio_thread_stopped));
  audio->status->monitor.store(*on);
  answer_null(answer);
}

void cancel_bounce_body(const Context& cx, Call, Responder answer) {
  app::Audio* audio = audio_of(cx);
  if (audio == nullptr) return reject(answer, std::string(app::audio_thread_stopped));
  // The answer says that the flag is set, not that an export has ended.
  audio->cancel_export->store(true);
  answer_null(answer);
}

void about_body(const Context& cx, Call, Responder answer) {
  answer_json(answer, about_json(about_info(*cx.app)));
}

void audio_extensions_command(const Context&, Call, Responder answer) {
  Writer w;
  w.begin_array();
  // The order of the array in the header is the order the page receives.
  for (const auto extension : audio_extensions) w.string(extension);
  w.end_array();
  answer_json(answer, w.take());
}

void score_grid_command(const Context&, Call call, Responder answer) {
  auto score = read_arg<model::Score>(call, "score");
  if (!score) return reject(answer, score.error());
  // The score comes from the page, so it is checked before the grid is built from it.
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
  // The page gets the preset as it was saved, not as it sent it, because saving settles the id.
  answer_json(answer, tone::preset_to_json(*saved));
}

void delete_preset_body(const Context& cx, Call call, Responder answer) {
  auto id = read_arg<std::string>(call, "id");
  if (!id) return reject(answer, id.error());
  answer_status(answer, delete_preset_command(*cx.app->desktop, *id));
}

}  // namespace

// The folder is tested first so that a missing one gets its own message. The test uses the form
// that doesn't throw, and an error during it counts as not being a folder.
base::Status open_folder(platform::Desktop& desktop, const std::filesystem::path& folder) {
  std::error_code ignored;
  if (!std::filesystem::is_directory(folder, ignored))
    return base::fail(display_path(folder) + " isn't there");
  // An error code is true when it isn't zero, so this branch is the failed launch; a value of 2
  // reads "(error 2)".
  if (const std::error_code launch = desktop.open_folder(folder)) {
    return base::fail("couldn't open the folder (error " + std::to_string(launch.value()) + ")");
  }
  return {};
}

About about_info(const app::AppHandle& app) {
  About about;
  about.version = app.version;
  // Without a started log the field keeps its default, which is how the page can tell.
  if (const auto folder = app::started_log_folder()) about.logFolder = display_path(*folder);
  return about;
}

void add_inline_commands(Dispatcher& dispatcher) {
  dispatcher.add("note", note_body);
  dispatcher.add("open_log_folder", open_log_folder_body);
  dispatcher.add("set_click", set_click_body);
  dispatcher.add("set_channel", set_channel_body);
  dispatcher.add("set_monitor", set_monitor_body);
  dispatcher.add("cancel_bounce", cancel_bounce_body);
  dispatcher.add("about", about_body);
  dispatcher.add("audio_extensions", audio_extensions_command);
  dispatcher.add("score_grid", score_grid_command);
  dispatcher.add("library", library_body);
  dispatcher.add("save_preset", save_preset_body);
  dispatcher.add("delete_preset", delete_preset_body);
}

}  // namespace vantrel::commands
