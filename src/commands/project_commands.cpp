/*
 * Passes the page's project commands to the audio control thread, which owns the open project.
 * Each body reads its argument if it has one, gets the audio state, sends one request and leaves
 * the reply to `answer_when_served`, along with the function that writes it as JSON. The helpers
 * that take `answer` have already refused the call when they fail, so a body then just returns;
 * answering again would reply twice.
 */
#include "commands/project_commands.hpp"

#include "commands/audio_replies_json.hpp"
#include "commands/audio_requests.hpp"

namespace vantrel::commands {
namespace {

void projects_body(const Context& cx, Call, Responder answer) {
  app::Audio* audio = audio_or_reject(cx, answer);
  if (audio == nullptr) return;
  answer_when_served(cx, answer, app::ask_list_projects(*audio), project_entries_json);
}

void open_project_body(const Context& cx, Call call, Responder answer) {
  std::string name;
  if (!read_into(call, "name", answer, name)) return;
  app::Audio* audio = audio_or_reject(cx, answer);
  // The null test must stay first, as the second test dereferences the pointer. Opening and making
  // a project are refused during a measurement; the other commands here don't ask.
  if (audio == nullptr || !not_measuring(*audio, answer)) return;
  answer_when_served(cx, answer, app::ask_open_project(*audio, std::move(name)), opened_project_json);
}

void new_project_body(const Context& cx, Call call, Responder answer) {
  model::Project project;
  if (!read_into(call, "project", answer, project)) return;
  app::Audio* audio = audio_or_reject(cx, answer);
  if (audio == nullptr || !not_measuring(*audio, answer)) return;
  answer_when_served(cx, answer, app::ask_new_project(*audio, std::move(project)), opened_project_json);
}

void rename_project_body(const Context& cx, Call call, Responder answer) {
  std::string name;
  if (!read_into(call, "name", answer, name)) return;
  app::Audio* audio = audio_or_reject(cx, answer);
  if (audio == nullptr) return;
  answer_when_served(cx, answer, app::ask_rename_project(*audio, std::move(name)), text_json);
}

void set_project_body(const Context& cx, Call call, Responder answer) {
  model::Project project;
  if (!read_into(call, "project", answer, project)) return;
  app::Audio* audio = audio_or_reject(cx, answer);
  if (audio == nullptr) return;
  // The whole project is sent, not a change to it, and moved because it isn't needed here
  // afterwards.
  answer_when_served(cx, answer, app::ask_set_project(*audio, std::move(project)), project_applied_json);
}

void clean_up_body(const Context& cx, Call, Responder answer) {
  app::Audio* audio = audio_or_reject(cx, answer);
  if (audio == nullptr) return;
  answer_when_served(cx, answer, app::ask_clean_up(*audio), cleaned_up_json);
}

}  // namespace

void add_project_commands(Dispatcher& dispatcher) {
  dispatcher.add("projects", projects_body);
  dispatcher.add("open_project", open_project_body);
  dispatcher.add("new_project", new_project_body);
  dispatcher.add("rename_project", rename_project_body);
  dispatcher.add("set_project", set_project_body);
  dispatcher.add("clean_up", clean_up_body);
}

}  // namespace vantrel::commands
