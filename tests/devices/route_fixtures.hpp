#pragma once
// A scripted host with one input "Mic" and one output "Speakers", both
// stereo at 48000 Hz in 32-bit float, and a status measuring, so that the
// engine passes the input straight to its output.
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.hpp"

#include "devices/sound.hpp"
#include "engine/audio_status.hpp"
#include "engine/float_mode.hpp"
#include "platform/scripted_audio_host.hpp"

namespace vantrel::devices {

inline platform::ScriptedAudioHost scripted_host(platform::StreamConfig input = {2, 48000,
                                                                                 platform::SampleFormat::f32},
                                                 platform::StreamConfig output = {
                                                     2, 48000, platform::SampleFormat::f32}) {
  platform::ScriptedAudioHost host;
  host.listed = {{"mic", platform::Direction::input, "Mic", input, std::string("mic-id")},
                 {"speakers", platform::Direction::output, "Speakers", output, std::string("speakers-id")}};
  host.default_input_key = "mic";
  host.default_output_key = "speakers";
  return host;
}

// The layers of a machine without pro drivers.
inline SoundLayers layers_on(platform::AudioHost& host) {
  SoundLayers layers;
  layers.host = &host;
  return layers;
}

inline std::shared_ptr<engine::AudioStatus> passing_status() {
  auto status = engine::make_audio_status();
  status->probe.measuring.store(true);
  return status;
}

// Interleaved frames whose channel c of frame f is (f + 1) / 1000 + c / 10.
inline std::vector<float> numbered_frames(std::size_t frames, std::size_t channels, std::size_t first = 0) {
  std::vector<float> samples(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < channels; ++c) {
      samples[f * channels + c] = static_cast<float>(first + f + 1) / 1000.0f + static_cast<float>(c) / 10.0f;
    }
  }
  return samples;
}

// Reads the take ring until it holds `count` samples (at most 10 s).
inline std::vector<float> read_take(base::RingConsumer<float>& ring, std::size_t count) {
  std::vector<float> heard(count);
  std::size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got < count && std::chrono::steady_clock::now() < deadline) {
    got += ring.pop(heard.data() + got, count - got);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  heard.resize(got);
  return heard;
}

// The lines logged in this test program, captured from its first call on.
class CapturedLog final : public base::Logger {
 public:
  static CapturedLog& installed() {
    static CapturedLog* log = [] {
      auto made = std::make_unique<CapturedLog>();
      CapturedLog* raw = made.get();
      base::install_logger(std::move(made));
      return raw;
    }();
    return *log;
  }
  bool enabled(base::LogLevel, std::string_view) const override { return true; }
  void log(base::LogLevel level, std::string_view target, std::string_view message) override {
    const std::lock_guard lock(mutex_);
    lines_.push_back(std::string(base::log_level_name(level)) + " " + std::string(target) + " " +
                     std::string(message));
  }
  void flush() override {}
  std::vector<std::string> take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace vantrel::devices
