#pragma once
// The managed audio state the commands receive, the requests of the audio
// control thread and the one way to send them. Every request carries its own
// reply channel; a large payload travels behind an owned pointer so that
// every request stays small. Sending never waits for the answer.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/audio_replies.hpp"
#include "app/channels.hpp"
#include "audiofile/export_job.hpp"
#include "audiofile/take_writer.hpp"
#include "base/result.hpp"
#include "engine/audio_status.hpp"
#include "model/library_folders.hpp"
#include "model/project.hpp"

namespace vantrel::app {

inline constexpr std::string_view audio_thread_stopped = "the audio thread stopped";
// The refusal of what would disturb a latency measurement while it runs.
inline constexpr std::string_view wait_for_measurement = "Wait for the measurement to finish.";

// One answer: the value, or the message the page shows.
template <typename T>
using Reply = base::Result<T>;
template <typename T>
using ReplyTo = ReplySender<Reply<T>>;
// The caller's end of one request's reply channel.
template <typename T>
using AudioReply = ReplyReceiver<Reply<T>>;

struct AudioCommand {
  struct Start {
    SoundConfig config;
    ReplyTo<SoundStarted> reply;
  };
  struct Stop {
    ReplyTo<std::optional<RecordedTake>> reply;
  };
  struct AsioPanel {
    std::string input;
    ReplyTo<void> reply;
  };
  struct ListProjects {
    ReplyTo<std::vector<model::ProjectEntry>> reply;
  };
  struct OpenProject {
    std::string name;
    ReplyTo<OpenedProject> reply;
  };
  struct NewProject {
    std::unique_ptr<model::Project> project;
    ReplyTo<OpenedProject> reply;
  };
  struct RenameProject {
    std::string name;
    ReplyTo<std::string> reply;
  };
  struct SetProject {
    std::unique_ptr<model::Project> project;
    ReplyTo<ProjectApplied> reply;
  };
  struct Record {
    base::Frame from = 0;
    std::uint32_t count_in_bars = 0;
    base::Frame latency = 0;  // frames
    ReplyTo<std::string> reply;
  };
  struct Play {
    base::Frame from = 0;
    ReplyTo<void> reply;
  };
  struct Halt {
    ReplyTo<std::optional<RecordedTake>> reply;
  };
  struct Locate {
    base::Frame frame = 0;
    ReplyTo<void> reply;
  };
  struct ProjectFolder {
    ReplyTo<std::filesystem::path> reply;
  };
  struct AddAudio {
    std::filesystem::path folder;
    std::unique_ptr<DecodedAudio> audio;
    ReplyTo<ImportedAudio> reply;
  };
  struct Bounce {
    bool cycle = false;
    ReplyTo<audiofile::ExportJob> reply;
  };
  struct Tuner {
    bool on = false;
    ReplyTo<void> reply;
  };
  struct TakeSamples {
    std::string file;
    ReplyTo<TakeAudio> reply;
  };
  struct CleanUp {
    ReplyTo<CleanedUp> reply;
  };

  std::variant<Start, Stop, AsioPanel, ListProjects, OpenProject, NewProject, RenameProject, SetProject,
               Record, Play, Halt, Locate, ProjectFolder, AddAudio, Bounce, Tuner, TakeSamples, CleanUp>
      request;
};

using AudioRequests = ChannelReceiver<AudioCommand>;

// The values shared by the audio control thread, the meters thread, the
// engine, the take writer and the tuner.
struct AudioShared {
  std::shared_ptr<engine::AudioStatus> status;
  std::shared_ptr<std::atomic<bool>> running;    // a sound is open
  std::shared_ptr<std::atomic<bool>> recording;  // a take is being recorded
  std::shared_ptr<std::atomic<bool>> measuring;  // a latency measurement runs
  std::shared_ptr<std::atomic<bool>> cancel_export;
  std::shared_ptr<audiofile::LivePeaks> live_peaks;  // of the take being recorded
  std::shared_ptr<engine::TunerHz> tuner_hz;
};

// The managed audio state. Made once; its request channel stays open while
// it lives, and the audio control thread ends once it is gone.
struct Audio {
  std::shared_ptr<engine::AudioStatus> status;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<bool>> cancel_export;
  std::shared_ptr<std::atomic<bool>> recording;
  std::mutex commands_mutex;  // held only while one request is sent
  ChannelSender<AudioCommand> commands;
  std::shared_ptr<std::atomic<bool>> measuring;  // a latency measurement runs
  std::atomic<bool> exporting{false};            // an export runs
};

struct AudioParts {
  std::shared_ptr<Audio> audio;
  AudioRequests requests;  // for the audio control thread
  AudioShared shared;
};

// The shared state with its defaults and the request channel.
AudioParts make_audio_state();

// Sends one request; the reply channel's receiving end, or "the audio thread
// stopped" when the thread is gone.
base::Result<AudioReply<SoundStarted>> ask_start(Audio& audio, SoundConfig config);
base::Result<AudioReply<std::optional<RecordedTake>>> ask_stop(Audio& audio);
base::Result<AudioReply<void>> ask_asio_panel(Audio& audio, std::string input);
base::Result<AudioReply<std::vector<model::ProjectEntry>>> ask_list_projects(Audio& audio);
base::Result<AudioReply<OpenedProject>> ask_open_project(Audio& audio, std::string name);
base::Result<AudioReply<OpenedProject>> ask_new_project(Audio& audio, model::Project project);
base::Result<AudioReply<std::string>> ask_rename_project(Audio& audio, std::string name);
base::Result<AudioReply<ProjectApplied>> ask_set_project(Audio& audio, model::Project project);
base::Result<AudioReply<std::string>> ask_record(Audio& audio, base::Frame from, std::uint32_t count_in_bars,
                                                 base::Frame latency);
base::Result<AudioReply<void>> ask_play(Audio& audio, base::Frame from);
base::Result<AudioReply<std::optional<RecordedTake>>> ask_halt(Audio& audio);
base::Result<AudioReply<void>> ask_locate(Audio& audio, base::Frame frame);
base::Result<AudioReply<std::filesystem::path>> ask_project_folder(Audio& audio);
base::Result<AudioReply<ImportedAudio>> ask_add_audio(Audio& audio, std::filesystem::path folder,
                                                      DecodedAudio decoded);
base::Result<AudioReply<audiofile::ExportJob>> ask_bounce(Audio& audio, bool cycle);
base::Result<AudioReply<void>> ask_tuner(Audio& audio, bool on);
base::Result<AudioReply<TakeAudio>> ask_take_samples(Audio& audio, const std::string& file);
base::Result<AudioReply<CleanedUp>> ask_clean_up(Audio& audio);

// Waits for the answer without a limit; "the audio thread stopped" when the
// reply channel closes without one.
template <typename T>
Reply<T> wait_audio_answer(AudioReply<T>& reply) {
  if (std::optional<Reply<T>> answer = reply.wait()) return std::move(*answer);
  return base::fail(std::string(audio_thread_stopped));
}

// Sends and waits: what a blocking job of a command does.
template <typename T>
Reply<T> wait_audio_answer(base::Result<AudioReply<T>> sent) {
  if (!sent) return base::fail(std::move(sent.error()));
  return wait_audio_answer(*sent);
}

}  // namespace vantrel::app
