// VANTREL_BENCH_OWN_MAIN
// The engine's render with 1, 8 and 32 voices, bare (stereo backings without
// a chain) and as guitar tracks through the heaviest factory chain
// ("metal-lead", the monitored input through the same chain), at 32, 128 and
// 1024 frames a call. For each: track-frames rendered per second, the speed
// in multiples of real time, the share of one core, and the worst block as a
// percentage of its deadline (the block's own length in time).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/engine.hpp"
#include "engine/float_mode.hpp"
#include "support/heavy_chain.hpp"

namespace {

using namespace vantrel;
using Clock = std::chrono::steady_clock;

// Sets up an engine through its command handle and then calls render in a tight loop on the same
// thread, with no device setting the pace, so the figures show how fast blocks can be computed.
// All voices read one shared buffer holding a 20-second sine, which serves as both the left and
// the right channel of each clip. main goes through every combination of chain, voice count and
// block size, then makes two further runs whose results are held against the targets.
std::unique_ptr<engine::ClipList> long_clip(const engine::SharedSamples& samples) {
  const auto length = static_cast<base::Frame>(samples->size());
  return std::make_unique<engine::ClipList>(engine::ClipList{{.samples = samples,
                                                              .start = 0,
                                                              .length = length,
                                                              .fade_in = 480,
                                                              .fade_out = 480,
                                                              .right_samples = samples}});
}

// Speed and core share are two views of one measurement: 10 s of audio rendered in 2.5 s is 4
// times real time and 25 % of a core. Track-frames multiply the frames by the number of voices.
struct Figures {
  double track_frames_per_second;
  double times_real_time;
  double core_percent;
  double worst_block_percent;
};

Figures run(int voices, bool with_chains, std::size_t block, double seconds) {
  engine::ScopedFloatMode float_mode;
  auto status = engine::make_audio_status();
  auto [eng, handle] = engine::new_engine(status);
  std::vector<float> wave(48000 * 20);
  for (std::size_t i = 0; i < wave.size(); ++i) {
    wave[i] = 0.3f * std::sin(2.0f * 3.14159265f * 110.0f * static_cast<float>(i) / 48000.0f);
  }
  // The buffer is moved, not copied, and is const from here on, so 32 voices still need just one
  // set of 960000 samples.
  auto samples = std::make_shared<const std::vector<float>>(std::move(wave));
  for (int v = 0; v < voices; ++v) {
    auto id = static_cast<std::uint32_t>(v);
    auto voice = with_chains ? engine::new_guitar_voice(id, testing::heavy_chain(), long_clip(samples),
                                                        {0.5f, 0.0f, true})
                             : engine::new_audio_voice(id, long_clip(samples), {0.5f, 0.0f, true});
    (void)engine::send_engine_command(handle, engine::EngineCommand::add_track(std::move(voice)));
  }
  // The monitored input brings a chain of its own, so 8 guitar voices mean 9 chains at work. The
  // track-frames figure leaves that extra chain out, while the core share includes its cost.
  if (with_chains) {
    status->monitor.store(true);
    (void)engine::send_engine_command(handle, engine::EngineCommand::set_input_chain(testing::heavy_chain()));
    (void)engine::send_engine_command(handle, engine::EngineCommand::select_track(0u));
  }
  (void)engine::send_engine_command(handle, engine::EngineCommand::play(0));

  std::vector<float> input(block), left(block), right(block);
  for (std::size_t i = 0; i < block; ++i) input[i] = 0.2f * std::sin(0.03f * static_cast<float>(i));
  // Settle past the chains' crossfades and first allocations of the caches.
  for (int i = 0; i < 20; ++i) engine::render(*eng, input, left, right);

  // Only whole blocks are rendered. For 20 s at 1024 frames, 937.5 becomes 937, which is why the
  // audio length below comes from blocks * block (959488 frames) and not from seconds.
  const auto blocks = static_cast<std::size_t>(seconds * 48000.0 / static_cast<double>(block));
  double worst = 0.0;
  const auto start = Clock::now();
  for (std::size_t b = 0; b < blocks; ++b) {
    const auto t0 = Clock::now();
    engine::render(*eng, input, left, right);
    // This is wall time, so an interruption by other work on the machine counts towards the worst
    // block.
    worst = std::max(worst, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double frames = static_cast<double>(blocks * block);
  const double audio_seconds = frames / 48000.0;
  // At 128 frames the deadline is about 2.67 ms, so a worst block of 1.33 ms shows as roughly 50
  // %.
  const double deadline = static_cast<double>(block) / 48000.0;
  return {frames * voices / elapsed, audio_seconds / elapsed, 100.0 * elapsed / audio_seconds,
          100.0 * worst / deadline};
}

}  // namespace

int main() {
  std::printf("%-7s %-6s %6s %16s %12s %9s %12s\n", "voices", "chain", "frames", "track-frames/s",
              "x real time", "% core", "worst block");
  for (bool with_chains : {false, true}) {
    for (int voices : {1, 8, 32}) {
      for (std::size_t block : {32, 128, 1024}) {
        // Lengths are seconds of audio, not of running time; they shrink as the load grows to keep
        // the whole table affordable.
        const double seconds = with_chains ? (voices == 32 ? 2.0 : 5.0) : 20.0;
        const Figures f = run(voices, with_chains, block, seconds);
        std::printf("%-7d %-6s %6zu %16.3g %12.1f %8.1f%% %11.1f%%\n", voices, with_chains ? "heavy" : "bare",
                    block, f.track_frames_per_second, f.times_real_time, f.core_percent,
                    f.worst_block_percent);
      }
    }
  }
  const Figures guitars = run(8, true, 128, 10.0);
  const Figures backing = run(32, false, 1024, 20.0);
  // Exactly 35 % still meets this target, while the mixing target below needs more than 1e8.
  std::printf("\ntarget: 8 guitar tracks + input chain at 128 frames within 35%% of one core: %.1f%% (%s)\n",
              guitars.core_percent, guitars.core_percent <= 35.0 ? "met" : "missed");
  std::printf("target: bare mixing of 32 stereo tracks above 1e8 track-frames/s: %.3g (%s)\n",
              backing.track_frames_per_second, backing.track_frames_per_second > 1e8 ? "met" : "missed");
  // A missed target is only printed and doesn't change the exit code.
  return 0;
}
