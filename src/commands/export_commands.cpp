/*
 * Prepares the export folder and renders the open project's mix to a file. Both bodies send their
 * request to the audio side on the thread that calls them, then wait for the reply on the blocking
 * pool and answer from the completion handler. The audio state's `exporting` flag admits one
 * export at a time, and its `cancel_export` flag, polled through the progress callback, stops it.
 * A body that gets past the `exporting` check has to clear that flag on every way out.
 */
#include "commands/export_commands.hpp"

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <system_error>

#include "app/audio_state.hpp"
#include "audiofile/export_job.hpp"
#include "base/json_writer.hpp"
#include "base/logging.hpp"
#include "base/text.hpp"
#include "commands/arguments.hpp"
#include "commands/audio_replies_json.hpp"
#include "commands/path_text.hpp"
#include "platform/media_codecs.hpp"

namespace vantrel::commands {
namespace {

constexpr std::string_view log_target = "vantrel_recorder";

// The request goes out before this returns, which keeps it in call order; the wait and the disk
// work happen on the pool. The reply is held by pointer because the work lambda isn't mutable and
// a captured value would be const in it.
void bounce_setup_body(const Context& cx, Call, Responder answer) {
  auto audio = cx.states->find<app::Audio>();
  if (!audio) return reject(answer, std::string(app::audio_thread_stopped));
  auto sent = app::ask_project_folder(*audio);
  if (!sent) return reject(answer, sent.error());
  auto reply = std::make_shared<app::AudioReply<std::filesystem::path>>(std::move(*sent));
  cx.pool->run_blocking<std::string>(
      [reply]() -> base::Result<std::string> {
        auto folder = app::wait_audio_answer(*reply);
        if (!folder) return base::fail(std::move(folder.error()));
        const std::filesystem::path exports = *folder / "Exports";
        std::error_code error;
        // A folder that is already there is no error, so opening the setup again is harmless. The
        // return value would be false in that case, which is why `error` is what gets tested.
        std::filesystem::create_directories(exports, error);
        if (error)
          return base::fail(fmt::format("couldn't make {}: {}", display_path(exports), error.message()));
        ExportSetup setup{display_path(exports), {audiofile::Format::wav, audiofile::Format::flac}, {}};
        // Without the encoder, the reply lists wav and flac and carries the text that explains the
        // missing mp3.
        if (platform::media_codecs_once().lame) {
          setup.formats.push_back(audiofile::Format::mp3);
        } else {
          setup.mp3Missing = std::string(platform::kMp3MissingText);
        }
        return export_setup_json(setup);
      },
      [answer](base::Result<std::string> json) { answer_result(answer, std::move(json)); });
}

struct BounceArgs {
  std::filesystem::path path;
  audiofile::Format format = audiofile::Format::wav;
  std::uint32_t bits = 0;
  bool cycle = false;
};

// Stops at the first argument that fails, in the order path, format, bits, cycle, and that failure
// is the answer.
base::Result<BounceArgs> read_bounce_args(const Call& call) {
  auto text = read_arg<std::string>(call, "path");
  if (!text) return base::fail(std::move(text.error()));
  auto format = read_arg<audiofile::Format>(call, "format");
  if (!format) return base::fail(std::move(format.error()));
  auto bits = read_arg<std::uint32_t>(call, "bits");
  if (!bits) return base::fail(std::move(bits.error()));
  auto cycle = read_arg<bool>(call, "cycle");
  if (!cycle) return base::fail(std::move(cycle.error()));
  // Every argument is read before the path is judged.
  auto path = path_from_text(*text);
  if (!path) return base::fail(std::move(path.error()));
  return BounceArgs{std::move(*path), *format, *bits, *cycle};
}

// Sends "bounce" with the fraction done at most every 100 ms, and always at
// the end; answers whether the export may go on.
class BounceProgress {
 public:
  // The clock starts here, so the first event short of the end comes at least 100 ms after
  // construction.
  BounceProgress(const app::AppHandle* app, std::shared_ptr<std::atomic<bool>> cancel)
      : app_(app), cancel_(std::move(cancel)), last_(std::chrono::steady_clock::now()) {}

  bool operator()(float fraction) {
    const auto now = std::chrono::steady_clock::now();
    // With calls at 40, 90 and 130 ms after the start, only the one at 130 sends, and the next may
    // send from 230. A fraction of 1 goes out whatever the gap.
    if (now - last_ >= bounce_event_gap || fraction >= 1.0f) {
      last_ = now;
      base::json::Writer w;
      w.f32(fraction);
      app_->send_event("bounce", w.take());
    }
    // The flag is read on every call, also when no event was sent, so a cancel doesn't wait for
    // the 100 ms gap.
    return !cancel_->load();
  }

 private:
  // Not owned: the app handle has to outlive the export that runs on the pool.
  const app::AppHandle* app_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::chrono::steady_clock::time_point last_;
};

audiofile::ExportOutcome export_job(app::AudioReply<audiofile::ExportJob>& reply, const BounceArgs& args,
                                    const app::AppHandle* handle, std::shared_ptr<std::atomic<bool>> cancel) {
  auto job = app::wait_audio_answer(reply);
  if (!job) return base::fail(std::move(job.error()));
  // `std::ref` below passes this very object on, so the time of the last event is kept in one
  // place and not in copies.
  BounceProgress progress(handle, std::move(cancel));
  return audiofile::run_bounce(std::move(*job), export_target(args.path, args.format), args.format, args.bits,
                               std::ref(progress));
}

void bounce_body(const Context& cx, Call call, Responder answer) {
  auto args = read_bounce_args(call);
  if (!args) return reject(answer, args.error());
  auto audio = cx.states->find<app::Audio>();
  if (!audio) return reject(answer, std::string(app::audio_thread_stopped));
  // The exchange tests and sets in one step, so two calls can't both pass. It comes after the
  // argument and state checks, whose early returns therefore have no flag to clear.
  if (audio->exporting.exchange(true)) return reject(answer, "An export is already running.");
  // Cleared only by the call that holds the export, as it is received: a
  // cancel sent right after it stops it, and a refused second call leaves the
  // running export's cancel alone.
  audio->cancel_export->store(false);
  auto sent = app::ask_bounce(*audio, args->cycle);
  if (!sent) {
    // No pool work will run to clear the flag, so it is cleared here; otherwise each later export
    // would be refused.
    audio->exporting.store(false);
    base::log(base::LogLevel::warn, log_target, "an export failed: {}", sent.error());
    return reject(answer, sent.error());
  }
  auto reply = std::make_shared<app::AudioReply<audiofile::ExportJob>>(std::move(*sent));
  const app::AppHandle* handle = cx.app;
  cx.pool->run_blocking<std::optional<audiofile::ExportResult>>(
      [reply, args = *args, handle, cancel = audio->cancel_export] {
        return export_job(*reply, args, handle, cancel);
      },
      [answer, audio, args = *args](audiofile::ExportOutcome outcome) {
        // Cleared before any answer goes out, so a page that starts its next export on receiving
        // the answer isn't refused.
        audio->exporting.store(false);
        if (!outcome) {
          base::log(base::LogLevel::warn, log_target, "an export failed: {}", outcome.error());
          return reject(answer, std::move(outcome.error()));
        }
        // A success without a result means the export was stopped, which the page gets as null and
        // not as an error.
        if (!*outcome) {
          base::log(base::LogLevel::info, log_target, "an export was stopped");
          return answer_null(answer);
        }
        base::log(base::LogLevel::info, log_target, "exported to {} ({} bits{}), peak {:.1f} dB",
                  format_word(args.format), args.bits, args.cycle ? ", the cycle" : "", (*outcome)->peakDb);
        answer_json(answer, export_result_json(*outcome));
      });
}

}  // namespace

// For wav, "Mix.WAV" stays as it is, "Mix.flac" becomes "Mix.flac.wav" and "take.1" becomes
// "take.1.wav". A dot at the start marks a hidden file and no extension, so ".wav" becomes
// ".wav.wav".
std::filesystem::path export_target(const std::filesystem::path& chosen, audiofile::Format format) {
  const std::string_view extension = format_word(format);
  const std::string name = chosen.filename().native();
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0 &&
      base::ascii_iequals(std::string_view(name).substr(dot + 1), extension)) {
    return chosen;
  }
  return std::filesystem::path(chosen.native() + "." + std::string(extension));
}

void add_export_commands(Dispatcher& dispatcher) {
  dispatcher.add("bounce_setup", bounce_setup_body);
  dispatcher.add("bounce", bounce_body);
}

}  // namespace vantrel::commands
