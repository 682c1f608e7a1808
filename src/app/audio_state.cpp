/*
 * Makes the state shared between the commands and the audio control thread, and sends that thread
 * its requests. The ask functions each wrap their arguments in one AudioCommand alternative and
 * pass it to ask, which adds a fresh reply channel, queues the command and returns the receiving
 * end. A successful result therefore means only that the request was queued; whether it worked is
 * in the reply. make_audio_state has to come first, and its receiver must reach the audio control
 * thread for anything to be answered.
 */
#include "app/audio_state.hpp"

namespace vantrel::app {
namespace {

// Builds the request around a new reply channel and sends it.
template <typename T, typename Request>
base::Result<AudioReply<T>> ask(Audio& audio, Request request) {
  // Each request gets its own channel, so answers to several callers can't be mixed up.
  auto [reply_sender, reply_receiver] = make_channel<Reply<T>>();
  request.reply = std::move(reply_sender);
  // send hands the command back when it can't be delivered. It is kept outside the locked block,
  // so a refused request and its payload are destroyed after the mutex is released.
  std::optional<AudioCommand> refused;
  {
    const std::lock_guard lock(audio.commands_mutex);
    refused = audio.commands.send(AudioCommand{std::move(request)});
  }
  if (refused) return base::fail(std::string(audio_thread_stopped));
  return AudioReply<T>(std::move(reply_receiver));
}

}  // namespace

// Audio and AudioShared point to the same atomics, so a flag stored by one side is seen by the
// other. The live peaks and the tuner's reading are handed out through AudioShared alone. The
// channel is split: the sender stays in Audio, the receiver goes to the thread.
AudioParts make_audio_state() {
  AudioParts parts;
  parts.shared.status = engine::make_audio_status();
  parts.shared.running = std::make_shared<std::atomic<bool>>(false);
  parts.shared.recording = std::make_shared<std::atomic<bool>>(false);
  parts.shared.cancel_export = std::make_shared<std::atomic<bool>>(false);
  parts.shared.measuring = std::make_shared<std::atomic<bool>>(false);
  parts.shared.live_peaks = std::make_shared<audiofile::LivePeaks>();
  parts.shared.tuner_hz = std::make_shared<engine::TunerHz>(0.0f);
  auto [sender, receiver] = make_channel<AudioCommand>();
  parts.audio = std::make_shared<Audio>();
  parts.audio->status = parts.shared.status;
  parts.audio->running = parts.shared.running;
  parts.audio->cancel_export = parts.shared.cancel_export;
  parts.audio->recording = parts.shared.recording;
  parts.audio->measuring = parts.shared.measuring;
  parts.audio->commands = std::move(sender);
  parts.requests = std::move(receiver);
  return parts;
}

base::Result<AudioReply<SoundStarted>> ask_start(Audio& audio, SoundConfig config) {
  // The empty braces stand in for the reply sender, which ask fills in.
  return ask<SoundStarted>(audio, AudioCommand::Start{std::move(config), {}});
}

base::Result<AudioReply<std::optional<RecordedTake>>> ask_stop(Audio& audio) {
  return ask<std::optional<RecordedTake>>(audio, AudioCommand::Stop{});
}

base::Result<AudioReply<void>> ask_asio_panel(Audio& audio, std::string input) {
  return ask<void>(audio, AudioCommand::AsioPanel{std::move(input), {}});
}

base::Result<AudioReply<std::vector<model::ProjectEntry>>> ask_list_projects(Audio& audio) {
  return ask<std::vector<model::ProjectEntry>>(audio, AudioCommand::ListProjects{});
}

base::Result<AudioReply<OpenedProject>> ask_open_project(Audio& audio, std::string name) {
  return ask<OpenedProject>(audio, AudioCommand::OpenProject{std::move(name), {}});
}

base::Result<AudioReply<OpenedProject>> ask_new_project(Audio& audio, model::Project project) {
  return ask<OpenedProject>(
      audio, AudioCommand::NewProject{std::make_unique<model::Project>(std::move(project)), {}});
}

base::Result<AudioReply<std::string>> ask_rename_project(Audio& audio, std::string name) {
  return ask<std::string>(audio, AudioCommand::RenameProject{std::move(name), {}});
}

base::Result<AudioReply<ProjectApplied>> ask_set_project(Audio& audio, model::Project project) {
  return ask<ProjectApplied>(
      audio, AudioCommand::SetProject{std::make_unique<model::Project>(std::move(project)), {}});
}

// The answer is the take file's name and comes once recording has been requested. The finished
// take arrives later, with the reply to a halt or a stop. A negative latency is treated as 0 by
// the thread.
base::Result<AudioReply<std::string>> ask_record(Audio& audio, base::Frame from, std::uint32_t count_in_bars,
                                                 base::Frame latency) {
  return ask<std::string>(audio, AudioCommand::Record{from, count_in_bars, latency, {}});
}

base::Result<AudioReply<void>> ask_play(Audio& audio, base::Frame from) {
  return ask<void>(audio, AudioCommand::Play{from, {}});
}

base::Result<AudioReply<std::optional<RecordedTake>>> ask_halt(Audio& audio) {
  return ask<std::optional<RecordedTake>>(audio, AudioCommand::Halt{});
}

base::Result<AudioReply<void>> ask_locate(Audio& audio, base::Frame frame) {
  return ask<void>(audio, AudioCommand::Locate{frame, {}});
}

base::Result<AudioReply<std::filesystem::path>> ask_project_folder(Audio& audio) {
  return ask<std::filesystem::path>(audio, AudioCommand::ProjectFolder{});
}

// The folder is the project the file was decoded for. The thread compares it with the open project
// and refuses the audio if they differ.
base::Result<AudioReply<ImportedAudio>> ask_add_audio(Audio& audio, std::filesystem::path folder,
                                                      DecodedAudio decoded) {
  return ask<ImportedAudio>(
      audio,
      AudioCommand::AddAudio{std::move(folder), std::make_unique<DecodedAudio>(std::move(decoded)), {}});
}

// Brings back a description of the export, so the rendering is left to the caller and doesn't hold
// up the audio control thread.
base::Result<AudioReply<audiofile::ExportJob>> ask_bounce(Audio& audio, bool cycle) {
  return ask<audiofile::ExportJob>(audio, AudioCommand::Bounce{cycle, {}});
}

base::Result<AudioReply<void>> ask_tuner(Audio& audio, bool on) {
  return ask<void>(audio, AudioCommand::Tuner{on, {}});
}

// The name is copied into the request, which can outlive the caller's string. The samples in the
// reply are shared with the thread, not copied.
base::Result<AudioReply<TakeAudio>> ask_take_samples(Audio& audio, const std::string& file) {
  return ask<TakeAudio>(audio, AudioCommand::TakeSamples{file, {}});
}

base::Result<AudioReply<CleanedUp>> ask_clean_up(Audio& audio) {
  return ask<CleanedUp>(audio, AudioCommand::CleanUp{});
}

}  // namespace vantrel::app
