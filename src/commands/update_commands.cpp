/*
 * Answers the page's two update commands by moving the slow work onto the pool. Each body looks up
 * the shared states it needs, queues a job that owns copies of them, and leaves the answer to the
 * job's completion callback. The answers are JSON text, with a literal `null` for "no update" and
 * for a finished install.
 */
#include "commands/update_commands.hpp"

#include <fmt/format.h>

#include "app/shutdown.hpp"
#include "base/text.hpp"
#include "commands/replies.hpp"

namespace vantrel::commands {
namespace {

// A null return means the rejection has already been sent, so the caller just returns.
template <typename T>
std::shared_ptr<T> state(const Context& cx, const Responder& answer, std::string_view name) {
  auto found = cx.states->find<T>();
  if (!found) reject(answer, fmt::format("the {} state isn't registered", name));
  return found;
}

// The check and the download wait on the network, so they run on the pool.
void update_check_body(const Context& cx, Call, Responder answer) {
  auto updates = state<app::Updates>(cx, answer, "updates");
  auto audio = state<app::Audio>(cx, answer, "audio");
  if (!updates || !audio) return;
  // Copied because the job may run after this function has returned, when `cx` can no longer be
  // relied on.
  const std::string current = cx.app->version;
  cx.pool->run_blocking<std::string>(
      [updates, audio, current]() -> base::Result<std::string> {
        auto found = app::check_for_update(*updates, current, [audio] { app::close_for_update(*audio); });
        if (!found) return base::fail(found.error());
        // Two levels: a failed check was handled above, and a check that found nothing becomes
        // `null`.
        return *found ? update_info_json(**found, current) : std::string("null");
      },
      [answer](base::Result<std::string> json) { answer_result(answer, std::move(json)); });
}

void update_install_body(const Context& cx, Call, Responder answer) {
  auto updates = state<app::Updates>(cx, answer, "updates");
  auto audio = state<app::Audio>(cx, answer, "audio");
  if (!updates || !audio) return;
  // The job keeps this raw pointer, so the app handle has to outlive it.
  const app::AppHandle* handle = cx.app;
  cx.pool->run_blocking<std::string>(
      [updates, audio, handle]() -> base::Result<std::string> {
        const auto progress = [handle](std::uint64_t done, std::optional<std::uint64_t> total) {
          handle->send_event("update", update_progress_json({done, total}));
        };
        if (auto s = app::install_update(*updates, *audio, progress); !s) return base::fail(s.error());
        return std::string("null");
      },
      [answer](base::Result<std::string> json) { answer_result(answer, std::move(json)); });
}

}  // namespace

void add_update_commands(Dispatcher& dispatcher) {
  dispatcher.add("update_check", update_check_body);
  dispatcher.add("update_install", update_install_body);
}

std::string update_info_json(const app::Update& update, std::string_view current) {
  std::optional<std::string> notes;
  // Trimming only decides whether the notes are blank; notes that are kept go out untrimmed.
  if (update.notes && !base::trim_white_space(*update.notes).empty()) notes = update.notes;
  std::optional<std::string> date;
  // Zero-padded: year 2031, month 3, day 7 gives 2031-03-07.
  if (update.date)
    date = fmt::format("{:04}-{:02}-{:02}", update.date->year, update.date->month, update.date->day);
  Writer w;
  w.begin_object();
  write_text_field(w, "version", update.version);
  write_text_field(w, "current", current);
  write_optional_text_field(w, "notes", notes);
  write_optional_text_field(w, "date", date);
  w.end_object();
  return w.take();
}

}  // namespace vantrel::commands
