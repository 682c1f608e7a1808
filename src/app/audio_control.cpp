/*
 * Turns queued requests into changes of a single AudioThread state and sends back the replies.
 * audio_thread_main builds that state, audio_control_loop takes commands off the channel, serve
 * visits the command's variant with Server, and Server hands it to a helper whose result returns
 * through answer. The helpers run on one thread, so they change the sound, project, take maps and
 * recording without locks, while values that other threads read are published through atomics in
 * thread.shared. Helpers that play, record, or open, create or rename a project halt the transport
 * first. count_in stands apart: it is plain arithmetic on the tempo.
 */
#include "app/audio_control.hpp"

#include <pthread.h>

#include <cmath>
#include <system_error>

#include "app/apply_project.hpp"
#include "app/halt_take.hpp"
#include "app/project_save.hpp"
#include "app/project_takes.hpp"
#include "audiofile/take_file.hpp"
#include "audiofile/take_markers.hpp"
#include "base/logging.hpp"
#include "base/text.hpp"
#include "model/library_folders.hpp"
#include "model/project_checks.hpp"
#include "model/project_file.hpp"
#include "model/score_timing.hpp"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using engine::EngineCommand;

constexpr std::string_view log_target = "vantrel_recorder";
constexpr std::string_view start_the_sound = "Start the sound first.";
constexpr std::string_view no_project = "No project is open.";
constexpr std::string_view stop_recording = "Stop recording first.";

// The recording flag is current before the caller hears back; a caller
// that has gone lets the answer drop.
thread_local AudioThread* answering = nullptr;

template <typename T>
void answer(ReplyTo<T>& reply, Reply<T> value) {
  // Stored before the send, so a caller that wakes on the reply and reads the flag sees the state
  // this request left. Outside serve the pointer is null and the flag is left alone.
  if (answering) answering->shared.recording->store(answering->recording.has_value());
  (void)reply.send(std::move(value));
}

// Gives an empty string when the name isn't valid UTF-8, so a caller that needs a name has to
// check for empty.
std::string last_component(const fs::path& path) {
  std::string name = path.filename().string();
  return base::is_valid_utf8(name) ? name : std::string();
}

// Log text only: a buffer of 256 prints as Some(256), a missing one as None.
template <typename T>
std::string optional_text(const std::optional<T>& value) {
  return value ? fmt::format("Some({})", *value) : "None";
}

// The halt as a step of another request: a failure is that request's answer;
// a finished take is registered by the halt itself.
base::Status halt_step(AudioThread& thread) {
  auto halted = halt_transport(thread);
  if (!halted) return base::fail(std::move(halted.error()));
  return {};
}

// Before another project is installed, the open one reaches its file.
void save_before_switch(AudioThread& thread) { save_tick(thread, true); }

// Stops the old sound before the new one is opened, then installs the new one and brings it up to
// date: first the project, then the tuner if it was on. Only a failed open fails the request. A
// project or tuner that doesn't reach the engine is logged, and the sound stays open.
Reply<SoundStarted> start_sound(AudioThread& thread, const SoundConfig& config) {
  (void)stop_sound(thread);
  // Cleared before the open, so after a failure no choice is remembered and
  // restart_sound_when_asked has nothing to open again.
  thread.sound_config.reset();
  auto opened = thread.devices.open_sound
                    ? thread.devices.open_sound(config, thread.shared.status)
                    : base::Result<RunningSound>(base::fail("the sound routes aren't built in"));
  if (!opened) {
    base::log(base::LogLevel::warn, log_target, "the sound didn't start ({} in, {} out, {} samples): {}",
              config.input, config.output, config.buffer, opened.error());
    return base::fail(std::move(opened.error()));
  }
  base::log(base::LogLevel::info, log_target,
            "the sound started: {} ({} in, channel {}, {} out), buffer {}, reported {} ms", opened->path,
            config.input, config.channel + 1, config.output, optional_text(opened->buffer),
            optional_text(opened->reported_ms));
  // Copied out now, because the next line moves the opened sound into the thread.
  SoundStarted started{opened->path, opened->buffer, opened->reported_ms};
  thread.sound = std::move(*opened);
  thread.sound_config = config;
  thread.shared.running->store(true);
  // What was mirrored belonged to the previous engine, so the mirror starts over before
  // apply_project runs against the new one.
  thread.mirror = EngineMirror{};
  if (auto applied = apply_project(thread); !applied) {
    base::log(base::LogLevel::warn, log_target, "the project didn't reach the engine: {}", applied.error());
  }
  if (thread.tuner_on) {
    if (auto tuner = toggle_tuner(thread, true); !tuner) {
      base::log(base::LogLevel::warn, log_target, "the tuner didn't open again: {}", tuner.error());
    }
  }
  return started;
}

void serve_start(AudioThread& thread, AudioCommand::Start& request) {
  answer(request.reply, start_sound(thread, request.config));
}

// A driver that asked to be reset, or whose rate changed, runs on stale
// settings until it is opened again: the same device choice, from scratch.
void restart_sound_when_asked(AudioThread& thread) {
  // The exchange reads and clears the request in one step. A request raised while the sound is
  // being opened again therefore stays set for the next pass, and one raised with no sound open is
  // dropped here.
  if (!thread.shared.status->restart_requested.exchange(false)) return;
  if (!thread.sound || !thread.sound_config) return;
  // A copy, not a reference: start_sound takes its config by reference and resets
  // thread.sound_config before it uses it.
  const SoundConfig config = *thread.sound_config;
  base::log(base::LogLevel::warn, log_target, "the device asked to be opened again");
  if (auto started = start_sound(thread, config); !started) {
    thread.shared.running->store(false);
  }
  save_tick(thread, true);
}

// The transport is halted and the open project saved before the name is checked. A bad name or an
// unreadable project file therefore leaves the old project open, but stopped.
base::Result<OpenedProject> open_project(AudioThread& thread, const std::string& name) {
  // Asked before halt_step, because the halt would finish the take instead of refusing the
  // request.
  if (thread.recording) return base::fail(std::string(stop_recording));
  if (auto halted = halt_step(thread); !halted) return base::fail(std::move(halted.error()));
  save_before_switch(thread);
  auto trimmed = model::check_project_name(name);
  if (!trimmed) return base::fail(std::move(trimmed.error()));
  const fs::path folder = thread.library / *trimmed;
  auto project = model::read_project(folder);
  if (!project) return base::fail(std::move(project.error()));
  // The takes named by the project as it was just read, so the loader can tell what the file on
  // disk already refers to. It is a local passed by pointer and lives only until
  // load_project_takes returns.
  const audiofile::FlushedSave on_disk{project_take_names(*project)};
  return load_project_takes(thread, folder, std::move(*project), &on_disk);
}

// Follows the same order as open_project: refuse while recording, halt, save the old project, then
// switch. The folder and document come from create_project, and a null save is passed because no
// project file was read.
base::Result<OpenedProject> new_project(AudioThread& thread, model::Project project) {
  if (thread.recording) return base::fail(std::string(stop_recording));
  if (auto halted = halt_step(thread); !halted) return base::fail(std::move(halted.error()));
  save_before_switch(thread);
  // A name of nothing but white space counts as no name and gets the library's default.
  if (base::trim_white_space(project.name).empty())
    project.name = model::default_project_name(thread.library);
  auto created = model::create_project(thread.library, std::move(project));
  if (!created) return base::fail(std::move(created.error()));
  return load_project_takes(thread, created->folder, std::move(created->project), nullptr);
}

base::Result<std::string> rename_project(AudioThread& thread, const std::string& name) {
  if (thread.recording) return base::fail(std::string(stop_recording));
  if (auto halted = halt_step(thread); !halted) return base::fail(std::move(halted.error()));
  if (!thread.folder) return base::fail(std::string(no_project));
  auto renamed = model::rename_project_folder(*thread.folder, name);
  if (!renamed) return base::fail(std::move(renamed.error()));
  // The name is read back from the folder that resulted, not from the request, so the document,
  // the reply and the disk agree.
  std::string new_name = last_component(*renamed);
  // The folder changes before save_tick runs, so the save that carries the new name goes to the
  // renamed folder.
  thread.folder = *renamed;
  if (thread.project) {
    thread.project->name = new_name;
    thread.dirty = true;
  }
  save_tick(thread, true);
  return new_name;
}

// Replaces the open document with the caller's. The order matters: the name is fixed first, then
// the document is checked, and only a document that passes touches the thread's state. If
// apply_project fails afterwards the caller gets the error, but the new document stays in place
// and is still due to be saved.
base::Result<ProjectApplied> set_project(AudioThread& thread, std::unique_ptr<model::Project> document) {
  if (!thread.folder) return base::fail(std::string(no_project));
  // The folder decides the project's name, whatever the document says. A folder name that isn't
  // valid UTF-8 comes back empty, and then the document keeps its own.
  if (std::string name = last_component(*thread.folder); !name.empty()) document->name = std::move(name);
  if (auto checked = model::check_project(*document); !checked) return base::fail(std::move(checked.error()));
  // Splits the unconfirmed takes by whether the document names them. With a.wav and b.wav
  // unconfirmed and only a.wav named, a.wav moves to the confirmed list and b.wav goes on waiting.
  auto [named, others] =
      partition_take_files(std::move(thread.unconfirmed_takes), project_take_names(*document));
  thread.unconfirmed_takes = std::move(others);
  thread.confirmed_takes.insert(thread.confirmed_takes.end(), named.begin(), named.end());
  // An equal document doesn't mark the project dirty, so sending the same one again causes no
  // write. It is still applied to the engine below.
  if (!thread.project || !(*thread.project == *document)) {
    thread.dirty = true;
    thread.project = std::move(*document);
  }
  (void)update_track_peaks(thread);
  auto latency = apply_project(thread);
  if (!latency) return base::fail(std::move(latency.error()));
  // Frames to milliseconds at 48000 frames a second: 480 frames give 10 ms. The last save error
  // travels along, so the caller learns of it without asking.
  return ProjectApplied{*latency * 1000.0f / 48000.0f, thread.save_error};
}

// Removes a take that never started: its file and its marker.
void discard_take(audiofile::TakeWriter writer) {
  // The path is copied before the writer is moved into the inner block, where it is destroyed
  // ahead of the removal.
  const fs::path path = writer.path();
  { const audiofile::TakeWriter dropped = std::move(writer); }
  // With an error code the removal doesn't throw, so a file that can't be removed still lets the
  // marker be given up.
  std::error_code ignored;
  fs::remove(path, ignored);
  audiofile::give_up_pending_marker(path);
}

// The command's own check and its request are not one step, so a measurement
// may have started since: the bursts must not play into a take or a song.
base::Status not_measuring(const AudioThread& thread) {
  if (thread.shared.measuring && thread.shared.measuring->load()) {
    return base::fail(std::string(wait_for_measurement));
  }
  return {};
}

// Prepares the take file, its marker and the sample ring before the engine is told to record, so
// samples have somewhere to go from the first one. The ring's producer goes to the engine and its
// consumer to the writer. The reply is the take's file name and is sent when recording has been
// requested, not when the take ends.
base::Result<std::string> record(AudioThread& thread, const AudioCommand::Record& request) {
  if (auto idle = not_measuring(thread); !idle) return base::fail(std::move(idle.error()));
  if (auto halted = halt_step(thread); !halted) return base::fail(std::move(halted.error()));
  if (!thread.sound) return base::fail(std::string(start_the_sound));
  if (!thread.folder || !thread.project) return base::fail(std::string(no_project));
  const model::Project& project = *thread.project;
  const model::Track* track = model::find_selected_track(project);
  if (!track) return base::fail("Select a guitar track to record onto.");

  const engine::AudioStatus& status = *thread.shared.status;
  std::optional<std::pair<base::Frame, base::Frame>> cycle;
  const base::Frame cycle_from = status.cycle_from.load();
  const base::Frame cycle_to = status.cycle_to.load();
  // A cycle counts only when it is on, starts at zero or later and spans at least 1024 frames. The
  // saturating subtraction keeps extreme bounds from overflowing.
  if (status.cycle_on.load() && cycle_from >= 0 && base::sat_sub(cycle_to, cycle_from) >= 1024) {
    cycle.emplace(cycle_from, cycle_to);
  }
  // The cycle's start wins over the requested position: with a cycle from 48000 to 144000, a
  // request from 96000 still starts at 48000.
  const base::Frame start = cycle ? cycle->first : request.from;
  auto counted = count_in(status, project, start, request.count_in_bars);
  if (!counted) return base::fail(std::move(counted.error()));

  auto path = audiofile::next_take_path(*thread.folder);
  if (!path) return base::fail(std::move(path.error()));
  // A negative latency is treated as none.
  const base::Frame latency = std::max<base::Frame>(request.latency, 0);
  auto [producer, consumer] = base::make_spsc_ring<float>(take_ring_samples);
  // Emptied before the new writer gets hold of it, so peaks of the previous take don't show up in
  // this one.
  thread.shared.live_peaks->clear();
  auto writer = audiofile::create_take_file(*path, std::move(consumer), thread.shared.live_peaks);
  if (!writer) return base::fail(std::move(writer.error()));
  // The writer made the file under a new name; a taken one moved it on.
  const fs::path take_path = writer->path();
  // Holds the same track, start, latency and cycle as the Recording below, but on disk beside the
  // take. Failing to write it is only logged, and the take goes ahead.
  const audiofile::Pending marker{track->id, start, latency, cycle};
  if (auto written = audiofile::write_pending_marker(take_path, marker); !written) {
    base::log(base::LogLevel::warn, log_target, "{}", written.error());
  }
  // From here on the file exists and a marker may too, so a failing exit has to go through
  // discard_take.
  if (!thread.sound) {
    discard_take(std::move(*writer));
    return base::fail(std::string(start_the_sound));
  }
  auto sent = engine::send_engine_command(
      *thread.engine(), EngineCommand::record(counted->clicks, counted->beats, start, counted->length,
                                              std::make_unique<engine::SampleProducer>(std::move(producer))));
  if (!sent) {
    discard_take(std::move(*writer));
    return base::fail(std::move(sent.error()));
  }
  // Set only once the engine has taken the command, because thread.recording is what makes other
  // requests answer that recording must stop first.
  thread.recording.emplace(Recording{cycle, std::move(*writer), track->id, start, latency});
  return last_component(take_path);
}

base::Status play(AudioThread& thread, base::Frame from) {
  if (auto idle = not_measuring(thread); !idle) return idle;
  if (auto halted = halt_step(thread); !halted) return halted;
  if (!thread.sound) return base::fail(std::string(start_the_sound));
  return engine::send_engine_command(*thread.engine(), EngineCommand::play(from));
}

// Moves the position without halting, so unlike play it neither ends a take nor asks about a
// measurement.
base::Status locate(AudioThread& thread, base::Frame frame) {
  if (!thread.sound) return base::fail(std::string(start_the_sound));
  return engine::send_engine_command(*thread.engine(), EngineCommand::locate(frame));
}

base::Result<ImportedAudio> add_audio(AudioThread& thread, AudioCommand::AddAudio& request) {
  DecodedAudio& audio = *request.audio;
  // The audio was decoded elsewhere for one particular folder. If the open project has changed
  // since, the file lies in the other folder, so it must not enter this project's take maps.
  if (!thread.folder || *thread.folder != request.folder) {
    return base::fail(fmt::format("Another project opened while {} was read; it's in {}.", audio.name,
                                  request.folder.string()));
  }
  TakeAudio shared = share_channels(std::move(audio.channels));
  std::vector<float> peaks = take_peaks(shared);
  // Filled while the peaks and samples are still here: the reply gets a copy of the peaks, and the
  // originals are then moved into the maps. An entry of the same name is replaced.
  ImportedAudio imported{audio.name, shared.left->size(), peaks, shared.right ? 2u : 1u};
  thread.take_waveforms[audio.name] = std::move(peaks);
  thread.take_audio[audio.name] = std::move(shared);
  return imported;
}

// Only describes the export; nothing is rendered here. Tracks that aren't heard or have no regions
// are skipped, and one preset that can't be resolved fails the whole job with the track's name in
// front.
base::Result<audiofile::ExportJob> bounce(AudioThread& thread, bool cycle_only) {
  if (!thread.project) return base::fail(std::string(no_project));
  const model::Project& project = *thread.project;
  audiofile::ExportJob job;
  base::Frame song_end = 0;
  for (std::size_t i = 0; i < project.tracks.size(); ++i) {
    const model::Track& track = project.tracks[i];
    if (!model::is_heard(track, project.tracks) || track.regions.empty()) continue;
    std::optional<tone::ChainSpec> spec;
    if (track.preset) {
      auto resolved = tone::resolve_preset(*track.preset);
      if (!resolved) return base::fail(fmt::format("{}: {}", track.name, resolved.error()));
      spec = std::move(*resolved);
    }
    // The song ends with the last region of the heard tracks: regions at 0 for 48000 frames and at
    // 96000 for 24000 give 120000.
    for (const model::Region& region : track.regions)
      song_end = std::max(song_end, base::sat_add(region.start, region.length));
    // Voices are numbered by track position from 1, so skipped tracks leave gaps: with the first
    // track muted, the second is still voice 2.
    job.voices.push_back(build_voice(static_cast<std::uint32_t>(i + 1), spec,
                                     clips_of_regions(track.regions, thread.take_audio),
                                     engine::Mix{track.volume, track.pan, true}));
  }
  if (job.voices.empty())
    return base::fail("There's nothing to export: no track that's heard has a region on it.");
  // A cycle export takes exactly the marked frames and no tail. A whole song starts at 0 and asks
  // for a tail after its last region.
  if (cycle_only) {
    if (base::sat_sub(project.cycle.to, project.cycle.from) < 1024)
      return base::fail("Mark the cycle on the ruler first.");
    job.from = project.cycle.from;
    job.to = project.cycle.to;
    job.tail = false;
  } else {
    job.from = 0;
    job.to = song_end;
    job.tail = true;
  }
  return job;
}

base::Result<TakeAudio> take_samples(AudioThread& thread, const std::string& file) {
  const auto found = thread.take_audio.find(file);
  if (found == thread.take_audio.end())
    return base::fail(fmt::format("{} isn't a take of the open project.", file));
  // Copies two shared pointers, not the samples, so the answer stays valid even if the take leaves
  // the map.
  return found->second;
}

// The visitor for AudioCommand::request, with one overload per alternative. A request type added
// to the variant needs an overload here, or std::visit doesn't compile.
struct Server {
  AudioThread& thread;

  void operator()(AudioCommand::Start& r) { serve_start(thread, r); }
  void operator()(AudioCommand::Stop& r) {
    auto stopped = stop_sound(thread);
    // Runs before the answer, so the save attempt is over when the caller hears that the sound
    // stopped.
    save_tick(thread, true);
    answer(r.reply, std::move(stopped));
  }
  void operator()(AudioCommand::AsioPanel& r) {
    // The driver's panel is refused while a sound is open.
    if (thread.sound) return answer(r.reply, Reply<void>(base::fail("Stop the sound first.")));
    answer(r.reply, thread.devices.open_asio_panel
                        ? thread.devices.open_asio_panel(r.input)
                        : Reply<void>(base::fail("there are no ASIO drivers here")));
  }
  void operator()(AudioCommand::ListProjects& r) {
    answer(r.reply, Reply<std::vector<model::ProjectEntry>>(model::list_projects(thread.library)));
  }
  void operator()(AudioCommand::OpenProject& r) { answer(r.reply, open_project(thread, r.name)); }
  void operator()(AudioCommand::NewProject& r) {
    answer(r.reply, new_project(thread, std::move(*r.project)));
  }
  void operator()(AudioCommand::RenameProject& r) { answer(r.reply, rename_project(thread, r.name)); }
  void operator()(AudioCommand::SetProject& r) { answer(r.reply, set_project(thread, std::move(r.project))); }
  void operator()(AudioCommand::Record& r) { answer(r.reply, record(thread, r)); }
  void operator()(AudioCommand::Play& r) { answer(r.reply, play(thread, r.from)); }
  void operator()(AudioCommand::Halt& r) { answer(r.reply, halt_transport(thread)); }
  void operator()(AudioCommand::Locate& r) { answer(r.reply, locate(thread, r.frame)); }
  void operator()(AudioCommand::ProjectFolder& r) {
    answer(r.reply, thread.folder ? Reply<fs::path>(*thread.folder)
                                  : Reply<fs::path>(base::fail(std::string(no_project))));
  }
  void operator()(AudioCommand::AddAudio& r) { answer(r.reply, add_audio(thread, r)); }
  void operator()(AudioCommand::Bounce& r) { answer(r.reply, bounce(thread, r.cycle)); }
  void operator()(AudioCommand::Tuner& r) { answer(r.reply, toggle_tuner(thread, r.on)); }
  void operator()(AudioCommand::TakeSamples& r) { answer(r.reply, take_samples(thread, r.file)); }
  void operator()(AudioCommand::CleanUp& r) { answer(r.reply, clean_up_takes(thread)); }
};

}  // namespace

// Works out how many clicks come before the take and how many frames they last. Zero bars means no
// count-in. With a score, the number of bars asked for no longer matters beyond being non-zero and
// within the limit.
base::Result<CountIn> count_in(const engine::AudioStatus& status, const model::Project& project,
                               base::Frame start, std::uint32_t bars) {
  if (bars == 0) return CountIn{};
  if (bars > max_count_in_bars) return base::fail("Count in for at most 999 bars.");
  if (!project.score) {
    const std::uint32_t beats = std::max<std::uint32_t>(status.beats.load(), 1);
    // Without a score, 2 bars of 4 beats at 120 bpm make 8 clicks, and 8 * 2880000 / 120 is 192000
    // frames, or 4 seconds at 48000. The product is taken in 64 bits.
    const std::uint64_t clicks = std::uint64_t{beats} * bars;
    const double bpm = status.bpm.load();
    return CountIn{static_cast<std::uint32_t>(clicks), beats,
                   base::round_to_i64(static_cast<double>(clicks) * 2880000.0 / bpm)};
  }
  const model::Score& score = *project.score;
  const model::ScoreGrid grid = model::build_score_grid(score);
  std::size_t bar = 0;
  // Ends on the last bar that starts at or before the take. If none does, the first bar is used.
  for (std::size_t i = 0; i < grid.bars.size(); ++i) {
    if (grid.bars[i].start <= start) bar = i;
  }
  std::uint32_t beats = grid.metre;
  double beat_frames = grid.beat;
  // The measure's own metre and tempo apply only inside the score. Past its end, or where the
  // measure has no beats, the grid's values stand.
  if (bar < score.measures.size() && start < grid.end && score.measures[bar].beats > 0.0) {
    const model::Measure& measure = score.measures[bar];
    beats = base::saturate_to<std::uint32_t>(std::trunc(measure.beats));
    // Seconds per quarter note, stretched by the playing speed, scaled to the beat's note value,
    // then in frames. At 120 bpm and speed 100 a beat of type 4 lasts 24000 frames and one of type
    // 8 lasts 12000; speed 50 doubles both.
    beat_frames = (60.0 / measure.bpm) / (static_cast<double>(score.speed) / 100.0) *
                  (4.0 / measure.beatType) * 48000.0;
  }
  // Bars of one or two beats are counted twice, so 2/4 gives 4 clicks while 3/4 gives 3. The
  // accents still follow the real bar length.
  const std::uint32_t clicks = beats < 3 ? beats * 2 : beats;
  return CountIn{clicks, std::max<std::uint32_t>(beats, 1),
                 base::round_to_i64(static_cast<double>(clicks) * beat_frames)};
}

// Points answering at this thread for the length of the visit, which is what lets answer update
// the recording flag.
void serve(AudioThread& thread, AudioCommand command) {
  answering = &thread;
  std::visit(Server{thread}, command.request);
  answering = nullptr;
}

void audio_control_loop(AudioThread& thread, AudioRequests& requests) {
  for (;;) {
    std::optional<AudioCommand> command;
    // The time limit makes the loop wake even without requests, so device restarts and saves don't
    // depend on someone asking.
    const Received received = requests.receive_until(Clock::now() + idle_wake, command);
    if (received == Received::closed) {
      save_tick(thread, true);
      return;
    }
    if (received == Received::timed_out) {
      // What the engine handed back is freed here too, so a tuner switched
      // off ends at once rather than at the next command.
      if (engine::EngineHandle* engine = thread.engine()) engine::drain_engine_returns(*engine);
      restart_sound_when_asked(thread);
      save_tick(thread, false);
      continue;
    }
    serve(thread, std::move(*command));
    restart_sound_when_asked(thread);
    // Stored again although answer did so already, because a restart in between stops the sound.
    thread.shared.recording->store(thread.recording.has_value());
    save_tick(thread, false);
  }
}

AudioThread::AudioThread(AudioThreadSetup setup)
    : library(std::move(setup.library)),
      last_save(Clock::now()),
      shared(std::move(setup.shared)),
      devices(std::move(setup.devices)),
      desktop(std::move(setup.desktop)),
      halt(setup.halt) {}

// The requests live outside the guarded body, so they can still be closed after the loop ends by a
// crash. The AudioThread is built and destroyed inside it, on this thread.
void audio_thread_main(AudioRequests requests, AudioThreadSetup setup) {
  base::run_thread_top([&] {
    AudioThread thread(std::move(setup));
    audio_control_loop(thread, requests);
  });
  // Whatever is still queued answers that the thread stopped.
  requests.close();
}

// The lambda is mutable so the requests and setup it captured can be moved on into
// audio_thread_main. std::thread reports a thread it can't create by throwing, which becomes a
// failed result here.
base::Result<std::thread> start_audio_thread(AudioRequests requests, AudioThreadSetup setup) {
  try {
    return std::thread([requests = std::move(requests), setup = std::move(setup)]() mutable {
      ::pthread_setname_np(::pthread_self(), "audio control");
      audio_thread_main(std::move(requests), std::move(setup));
    });
  } catch (const std::system_error& error) {
    return base::fail(error.what());
  }
}

}  // namespace vantrel::app
