#pragma once
// Sounds for driving the audio control thread without a sound card: a
// scripted engine that records the exact commands it is sent, and a virtual
// device that renders the real engine in blocks of 128 frames, fed with an
// input whose every sample tells its place.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/running_sound.hpp"
#include "engine/engine.hpp"
#include "engine/engine_messages.hpp"

namespace vantrel::app::testing {

// A command as the tests compare it.
inline std::string describe(const engine::EngineCommand& c) {
  using K = engine::CommandKind;
  switch (c.kind) {
    case K::add_track:
      return fmt::format("add_track {} {}", c.voice->track, c.voice->clips->size());
    case K::remove_track:
      return fmt::format("remove_track {}", c.track);
    case K::set_track_chain:
      return fmt::format("set_track_chain {}", c.track);
    case K::change_track_chain:
      return fmt::format("change_track_chain {}", c.track);
    case K::set_track_clips:
      return fmt::format("set_track_clips {} {}", c.track, c.clips->size());
    case K::set_track_mix:
      return fmt::format("set_track_mix {} {} {} {}", c.track, c.mix.volume, c.mix.pan, c.mix.audible);
    case K::set_input_chain:
      return "set_input_chain";
    case K::change_input_chain:
      return "change_input_chain";
    case K::select_track:
      return c.present ? fmt::format("select_track {}", c.track) : "select_track none";
    case K::clear_tracks:
      return "clear_tracks";
    case K::record:
      return fmt::format("record {} {} {} {}", c.count_in_clicks, c.count_in_beats, c.frame,
                         c.count_in_length);
    case K::set_click_grid:
      return fmt::format("set_click_grid {}", c.grid->beats.size());
    case K::play:
      return fmt::format("play {}", c.frame);
    case K::stop:
      return "stop";
    case K::locate:
      return fmt::format("locate {}", c.frame);
    case K::set_tuner_feed:
      return c.ring ? "set_tuner_feed on" : "set_tuner_feed off";
  }
  return "?";
}

// The engine's side of a scripted sound. A pump thread reads the commands
// every millisecond; a Record command's take ring is kept so the test can
// push the input, and handed back at Stop, as the engine does.
// Where a take ring that the engine never hands back waits for the test.
struct HeldRing {
  std::atomic<bool> hold{false};
  std::mutex mutex;
  std::unique_ptr<engine::SampleProducer> ring;

  void release() {
    const std::lock_guard lock(mutex);
    ring.reset();
  }
};

class ScriptedEngine {
 public:
  ScriptedEngine(base::RingConsumer<engine::EngineCommand> commands,
                 base::RingProducer<engine::EngineReturn> returns, std::shared_ptr<HeldRing> held)
      : commands_(std::move(commands)), returns_(std::move(returns)), held_(std::move(held)) {
    pump_ = std::thread([this] {
      while (!stop_.load()) {
        if (!paused_.load()) pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~ScriptedEngine() {
    stop_.store(true);
    pump_.join();
    pump();
    const std::lock_guard lock(mutex_);
    delete tuner_feed_;
    if (!take_ring_) return;
    if (held_->hold.load()) {
      const std::lock_guard held_lock(held_->mutex);
      held_->ring.reset(take_ring_);
    } else {
      delete take_ring_;
    }
  }

  std::vector<std::string> commands() {
    const std::lock_guard lock(mutex_);
    return log_;
  }
  std::vector<std::string> take_commands() {
    const std::lock_guard lock(mutex_);
    return std::exchange(log_, {});
  }
  // Pushes samples into the take ring of the running Record; answers how many fit.
  std::size_t record_input(const std::vector<float>& samples) {
    const std::lock_guard lock(mutex_);
    return take_ring_ ? take_ring_->try_push(samples.data(), samples.size()) : 0;
  }
  bool recording() {
    const std::lock_guard lock(mutex_);
    return take_ring_ != nullptr;
  }
  // The engine stops taking commands: every later send fails.
  void refuse() { commands_.mark_gone(); }
  // What the engine has handed back and the application not yet taken.
  std::size_t returns_waiting() { return engine::return_slots - returns_.free_space(); }
  // While paused, commands stay in the ring.
  void pause(bool paused) { paused_.store(paused); }

 private:
  void pump() {
    engine::EngineCommand command;
    while (commands_.try_pop(command)) {
      const std::lock_guard lock(mutex_);
      log_.push_back(describe(command));
      if (command.kind == engine::CommandKind::record) {
        take_ring_ = command.ring;
        command.ring = nullptr;
      } else if (command.kind == engine::CommandKind::set_tuner_feed) {
        // The old feed goes back as the engine hands it back; the new one stays.
        if (tuner_feed_) returns_.try_push(engine::EngineReturn{engine::ReturnKind::ring, tuner_feed_});
        tuner_feed_ = command.ring;
        command.ring = nullptr;
      } else if (command.kind == engine::CommandKind::stop && take_ring_ && !held_->hold.load()) {
        returns_.try_push(engine::EngineReturn{engine::ReturnKind::ring, take_ring_});
        take_ring_ = nullptr;
      }
      engine::free_payload(command);
    }
  }

  base::RingConsumer<engine::EngineCommand> commands_;
  base::RingProducer<engine::EngineReturn> returns_;
  std::mutex mutex_;
  std::vector<std::string> log_;
  engine::SampleProducer* take_ring_ = nullptr;
  engine::SampleProducer* tuner_feed_ = nullptr;
  std::shared_ptr<HeldRing> held_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::thread pump_;
};

class ScriptedRoute final : public SoundRoute {
 public:
  explicit ScriptedRoute(std::shared_ptr<ScriptedEngine> engine) : engine_(std::move(engine)) {}

 private:
  std::shared_ptr<ScriptedEngine> engine_;
};

// Opens scripted sounds; `last` is the engine of the latest one.
struct ScriptedDevices {
  std::shared_ptr<ScriptedEngine> last;
  std::mutex mutex;
  std::shared_ptr<HeldRing> held = std::make_shared<HeldRing>();

  std::shared_ptr<ScriptedEngine> engine() {
    const std::lock_guard lock(mutex);
    return last;
  }
};

inline SoundDevices scripted_devices(const std::shared_ptr<ScriptedDevices>& devices) {
  SoundDevices out;
  out.open_sound = [devices](const SoundConfig& config,
                             const std::shared_ptr<engine::AudioStatus>&) -> base::Result<RunningSound> {
    if (config.input == "missing") return base::fail("the missing device isn't connected");
    auto [command_producer, command_consumer] =
        base::make_spsc_ring<engine::EngineCommand>(engine::command_slots);
    auto [return_producer, return_consumer] =
        base::make_spsc_ring<engine::EngineReturn>(engine::return_slots);
    auto scripted = std::make_shared<ScriptedEngine>(std::move(command_consumer), std::move(return_producer),
                                                     devices->held);
    {
      const std::lock_guard lock(devices->mutex);
      devices->last = scripted;
    }
    RunningSound sound;
    sound.engine = engine::EngineHandle(std::move(command_producer), std::move(return_consumer));
    sound.route = std::make_unique<ScriptedRoute>(std::move(scripted));
    sound.path = "Scripted";
    sound.buffer = 128;
    return sound;
  };
  return out;
}

// The input sample at device frame n: unique for 349 s, exact in a float.
inline float input_sample(std::uint64_t n) { return static_cast<float>(n % 16777216) / 16777216.0f; }

// A device that renders the real engine in blocks of 128 frames, paced like
// a sound card, with `input_sample` as its input.
class VirtualDevice final : public SoundRoute {
 public:
  explicit VirtualDevice(std::unique_ptr<engine::Engine> engine) : engine_(std::move(engine)) {
    thread_ = std::thread([this] { run(); });
  }
  ~VirtualDevice() override {
    stop_.store(true);
    thread_.join();
  }

 private:
  void run() {
    std::vector<float> input(128), left(128), right(128);
    auto next = std::chrono::steady_clock::now();
    std::uint64_t frame = 0;
    while (!stop_.load()) {
      for (float& sample : input) sample = input_sample(frame++);
      engine::render(*engine_, input, left, right);
      next += std::chrono::microseconds(2667);
      std::this_thread::sleep_until(next);
    }
  }

  std::unique_ptr<engine::Engine> engine_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

inline SoundDevices virtual_devices() {
  SoundDevices out;
  out.open_sound = [](const SoundConfig& config,
                      const std::shared_ptr<engine::AudioStatus>& status) -> base::Result<RunningSound> {
    engine::reset_for_sound_start(*status, config.channel);
    status->input_rate.store(48000);
    auto made = engine::new_engine(status);
    RunningSound sound;
    sound.engine = std::move(made.handle);
    sound.route = std::make_unique<VirtualDevice>(std::move(made.engine));
    sound.path = "Virtual";
    return sound;
  };
  return out;
}

}  // namespace vantrel::app::testing
