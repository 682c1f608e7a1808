/*
 * Holds the fixed list of commands and looks names up in it. Entries live in static storage, so
 * the pointers and name views handed out stay valid for the whole run; the dispatcher relies on
 * this for its map keys.
 */
#include "commands/command_table.hpp"

#include <array>

namespace vantrel::commands {
namespace {

// Without a cap the command gets 64 MiB; "keep_score" lowers that to 32 MiB and "keep_render"
// raises it to 460800000 bytes.
constexpr CommandInfo task(std::string_view name, std::uint64_t cap = json_body_cap) {
  return {name, Runs::task, cap};
}
constexpr CommandInfo in_place(std::string_view name) { return {name, Runs::in_place, json_body_cap}; }

constexpr std::array commands = {
    task("devices"),
    task("start"),
    task("stop"),
    task("halt"),
    task("record"),
    task("play"),
    task("locate"),
    task("asio_panel"),
    task("tuner"),
    task("measure"),
    task("projects"),
    task("open_project"),
    task("new_project"),
    task("rename_project"),
    task("set_project"),
    task("clean_up"),
    task("import_audio"),
    task("score_file_at"),
    task("keep_score", keep_score_cap),
    task("kept_score"),
    task("keep_render", keep_render_cap),
    task("take_samples"),
    task("bounce_setup"),
    task("bounce"),
    task("sign_in"),
    task("sign_out"),
    task("scores"),
    task("score_file"),
    task("score_catalog"),
    task("exercise_progress"),
    task("played_clean"),
    task("practice"),
    task("update_check"),
    task("update_install"),
    in_place("note"),
    in_place("open_log_folder"),
    in_place("set_click"),
    in_place("set_channel"),
    in_place("set_monitor"),
    in_place("library"),
    in_place("save_preset"),
    in_place("delete_preset"),
    in_place("audio_extensions"),
    in_place("score_grid"),
    in_place("account"),
    in_place("cancel_sign_in"),
    in_place("cancel_bounce"),
    in_place("about"),
};
// Stops the build when an entry is added or dropped without updating the count. It doesn't compare
// names, so a repeated one would pass.
static_assert(commands.size() == 48);

}  // namespace

std::span<const CommandInfo> command_table() { return commands; }

const CommandInfo* find_command(std::string_view name) {
  for (const CommandInfo& command : commands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace vantrel::commands
