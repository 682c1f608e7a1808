#pragma once
// The state of the "audio control" thread: the open sound and its engine,
// the open project with its takes in memory, the take being recorded, what
// waits to be saved. Only that thread reads or writes it.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/audio_replies.hpp"
#include "app/audio_state.hpp"
#include "app/engine_mirror.hpp"
#include "app/running_sound.hpp"
#include "audiofile/take_writer.hpp"
#include "model/library_folders.hpp"
#include "model/project.hpp"
#include "platform/desktop.hpp"

namespace vantrel::app {

using Clock = std::chrono::steady_clock;

// The take being recorded; the last four match its marker.
struct Recording {
  std::optional<std::pair<base::Frame, base::Frame>> cycle;
  audiofile::TakeWriter writer;
  std::string track;
  base::Frame from = 0;
  base::Frame latency = 0;  // at least 0
};

// How long a halt waits for the take writer: first with the sound open,
// then, with the sound closed, a little more before it leaves the writer.
struct HaltBounds {
  std::chrono::milliseconds with_sound{3000};
  std::chrono::milliseconds after_close{5000};
};

// What the thread is started with.
struct AudioThreadSetup {
  std::filesystem::path library;
  AudioShared shared;
  SoundDevices devices;
  std::shared_ptr<platform::Desktop> desktop;  // for the Trash
  HaltBounds halt;
};

struct AudioThread {
  explicit AudioThread(AudioThreadSetup setup);

  std::optional<Recording> recording;
  std::optional<RunningSound> sound;
  std::optional<SoundConfig> sound_config;  // the choice the open sound was started with
  std::filesystem::path library;
  // Take files by name, joined with the open folder when used: a rename
  // moves them along.
  std::vector<std::string> unconfirmed_takes;  // recorded or brought back, marker on disk
  std::vector<std::string> confirmed_takes;    // named by a document from the page
  std::vector<model::TakeEntry> unused_files;  // found unused at open
  std::optional<std::filesystem::path> folder;
  std::optional<model::Project> project;
  EngineMirror mirror;
  std::optional<std::string> save_error;
  // The failed saves' texts logged since the last save that went through.
  std::set<std::string, std::less<>> logged_save_errors;
  Clock::time_point last_save;
  AudioShared shared;
  std::map<std::string, TakeAudio> take_audio;
  std::map<std::string, std::vector<float>> take_waveforms;
  bool dirty = false;
  bool tuner_on = false;
  SoundDevices devices;
  std::shared_ptr<platform::Desktop> desktop;
  HaltBounds halt;

  engine::EngineHandle* engine() { return sound ? &sound->engine : nullptr; }
};

}  // namespace vantrel::app
