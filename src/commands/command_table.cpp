#include "commands/command_table.hpp"

#include <array>

#include "commands/uploads.hpp"

namespace vantrel::commands {
namespace {

constexpr CommandInfo task(std::string_view name, std::uint64_t cap) { return {name, Runs::task, cap}; }
constexpr CommandInfo in_place(std::string_view name, std::uint64_t cap) {
  return {name, Runs::in_place, cap};
}
// A command whose raw body is read whole up to `whole` bytes, and of a longer
// one the first `head` bytes; a JSON body it answers unread.
constexpr CommandInfo upload(std::string_view name, std::uint64_t whole, std::size_t head) {
  return {name, Runs::task, plain_arguments_cap, whole, head};
}

constexpr std::uint64_t plain = plain_arguments_cap;
constexpr std::uint64_t text = text_arguments_cap;

constexpr std::array commands = {
    task("devices", plain),
    task("start", text),
    task("stop", plain),
    task("halt", plain),
    task("record", plain),
    task("play", plain),
    task("locate", plain),
    task("asio_panel", text),
    task("tuner", plain),
    task("measure", plain),
    task("projects", plain),
    task("open_project", text),
    task("new_project", document_cap),
    task("rename_project", text),
    task("set_project", document_cap),
    task("clean_up", plain),
    task("import_audio", text),
    task("score_file_at", text),
    // Past the largest score, its first bytes still tell which message it gets.
    upload("keep_score", largest_score_file, sniffed_score_bytes),
    task("kept_score", text),
    // Past the largest render, its length alone refuses it.
    upload("keep_render", largest_render_body, 0),
    task("take_samples", text),
    task("bounce_setup", plain),
    task("bounce", text),
    task("sign_in", plain),
    task("sign_out", plain),
    task("scores", text),
    task("score_file", text),
    task("score_catalog", plain),
    task("exercise_progress", plain),
    task("played_clean", text),
    task("practice", record_arguments_cap),
    task("update_check", plain),
    task("update_install", plain),
    in_place("note", text),
    in_place("open_log_folder", plain),
    in_place("set_click", plain),
    in_place("set_channel", plain),
    in_place("set_monitor", plain),
    in_place("library", plain),
    in_place("save_preset", record_arguments_cap),
    in_place("delete_preset", text),
    in_place("audio_extensions", plain),
    in_place("score_grid", document_cap),
    in_place("account", plain),
    in_place("cancel_sign_in", plain),
    in_place("cancel_bounce", plain),
    in_place("about", plain),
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
