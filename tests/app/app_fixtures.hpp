#pragma once
// Projects, a running control thread and a log that tests can read, for the
// tests of the application core.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/audio_control.hpp"
#include "app/audio_state.hpp"
#include "base/logging.hpp"
#include "model/project.hpp"
#include "platform/desktop_double.hpp"
#include "support/temp_folder.hpp"
#include "tone/factory_presets.hpp"

namespace vantrel::app::testing {

inline model::Track guitar_track(std::string id, std::size_t preset = 0) {
  model::Track track;
  track.id = id;
  track.name = "Guitar " + id;
  track.kind = model::Kind::guitar;
  track.preset = tone::factory_presets().presets.at(preset);
  return track;
}

inline model::Track audio_track(std::string id) {
  model::Track track;
  track.id = id;
  track.name = "Backing " + id;
  track.kind = model::Kind::audio;
  return track;
}

inline model::Project song(std::string name = "Song") {
  model::Project project;
  project.name = std::move(name);
  project.bpm = 100.0f;
  project.beats = 4;
  project.tracks = {guitar_track("g1")};
  project.selected = "g1";
  return project;
}

inline model::Region region_on(std::string id, std::string file, base::Frame start, base::Frame length,
                               base::Frame origin) {
  model::Region region;
  region.id = std::move(id);
  region.start = start;
  region.length = length;
  region.takes = {model::Take{std::move(file), origin, std::nullopt}};
  return region;
}

// A score of `bars` bars of beats/4 at 120 quarter notes a minute.
inline model::Score score_of(double beats, std::size_t bars) {
  model::Score score;
  score.title = "S";
  score.file = "Score.gp";
  score.speed = 100.0f;
  model::Measure bar;
  bar.beats = beats;
  bar.beatType = 4;
  bar.bpm = 120;
  score.measures.assign(bars, bar);
  return score;
}

// Every line logged in the test program, kept in memory.
struct LoggedLine {
  base::LogLevel level;
  std::string target;
  std::string message;
};

class MemoryLog final : public base::Logger {
 public:
  bool enabled(base::LogLevel level, std::string_view) const override {
    return level <= base::LogLevel::info;
  }
  void log(base::LogLevel level, std::string_view target, std::string_view message) override {
    const std::lock_guard lock(mutex_);
    lines_.push_back({level, std::string(target), std::string(message)});
  }
  void flush() override {}
  std::vector<LoggedLine> lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }
  bool has(base::LogLevel level, std::string_view message) {
    for (const LoggedLine& line : lines()) {
      if (line.level == level && line.message == message) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<LoggedLine> lines_;
};

inline MemoryLog& memory_log() {
  static MemoryLog* log = [] {
    auto owned = std::make_unique<MemoryLog>();
    MemoryLog* raw = owned.get();
    base::install_logger(std::move(owned));
    return raw;
  }();
  return *log;
}

// A running control thread over a library folder of its own; ended and
// joined (after its last save) when the value goes.
class ControlThread {
 public:
  explicit ControlThread(SoundDevices devices, HaltBounds halt = {}, std::filesystem::path library = {})
      : desktop_(std::make_shared<platform::TestDesktop>(root_.path())) {
    memory_log();
    AudioParts parts = make_audio_state();
    audio_ = std::move(parts.audio);
    shared_ = parts.shared;
    library_ = library.empty() ? root_.path() / "Vantrel" : std::move(library);
    AudioThreadSetup setup{library_, parts.shared, std::move(devices), desktop_, halt};
    thread_ = start_audio_thread(std::move(parts.requests), std::move(setup)).value();
  }
  ~ControlThread() { close(); }

  // Closes the request channel and waits for the thread to end.
  void close() {
    audio_.reset();
    if (thread_.joinable()) thread_.join();
  }

  Audio& audio() { return *audio_; }
  // The audio state to hand to the commands; the thread ends once every holder lets it go.
  std::shared_ptr<Audio> audio_state() const { return audio_; }
  const AudioShared& shared() const { return shared_; }
  const std::filesystem::path& library() const { return library_; }
  platform::TestDesktop& desktop() { return *desktop_; }

 private:
  vantrel::testing::TempFolder root_;
  std::shared_ptr<platform::TestDesktop> desktop_;
  std::filesystem::path library_;
  std::shared_ptr<Audio> audio_;
  AudioShared shared_;
  std::thread thread_;
};

template <typename T>
Reply<T> ask(base::Result<AudioReply<T>> sent) {
  return wait_audio_answer(std::move(sent));
}

// Waits up to `limit` for the condition.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vantrel::app::testing
