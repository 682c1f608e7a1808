// VANTREL_BENCH_OWN_MAIN
// The pro driver's buffer switch against the engine's render alone, at 128
// frames with 8 guitar tracks through the heaviest factory chain ("metal-lead",
// the monitored input through the same chain), 16 inputs metered. Two
// identical engines run side by side, one rendered directly and one through
// the scripted driver's buffer switch, timed on the thread's own CPU clock:
// the difference is the callback's own cost (conversion, meters, probe,
// burst, output conversion), per callback, mean and worst.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "devices/asio_host.hpp"
#include "engine/engine.hpp"
#include "engine/float_mode.hpp"
#include "platform/scripted_pro_driver.hpp"
#include "support/heavy_chain.hpp"
#include "support/thread_clock.hpp"

namespace {

using namespace vantrel;

constexpr std::size_t kFrames = 128;

using testing::thread_seconds;

// Eight guitar tracks playing, the input monitored through the chain.
void load(const std::shared_ptr<engine::AudioStatus>& status, engine::EngineHandle& handle) {
  std::vector<float> wave(48000 * 20);
  for (std::size_t i = 0; i < wave.size(); ++i) {
    wave[i] = 0.3f * std::sin(2.0f * 3.14159265f * 110.0f * static_cast<float>(i) / 48000.0f);
  }
  auto samples = std::make_shared<const std::vector<float>>(std::move(wave));
  for (std::uint32_t v = 0; v < 8; ++v) {
    auto clips = std::make_unique<engine::ClipList>(engine::ClipList{
        {.samples = samples, .start = 0, .length = 48000 * 20, .fade_in = 480, .fade_out = 480}});
    (void)engine::send_engine_command(handle,
                                      engine::EngineCommand::add_track(engine::new_guitar_voice(
                                          v, testing::heavy_chain(), std::move(clips), {0.5f, 0.0f, true})));
  }
  status->monitor.store(true);
  (void)engine::send_engine_command(handle, engine::EngineCommand::set_input_chain(testing::heavy_chain()));
  (void)engine::send_engine_command(handle, engine::EngineCommand::select_track(0u));
  (void)engine::send_engine_command(handle, engine::EngineCommand::play(0));
}

}  // namespace

int main() {
  engine::ScopedFloatMode float_mode;
  auto direct_status = engine::make_audio_status();
  auto direct = engine::new_engine(direct_status);
  load(direct_status, direct.handle);

  platform::ProDriverRig rig;
  rig.script.inputs = 16;
  rig.script.input_type = platform::pro_int24;
  rig.script.output_type = platform::pro_int32;
  auto status = engine::make_audio_status();
  auto routed = engine::new_engine(status);
  load(status, routed.handle);
  const auto registry = rig.registry("Scripted");
  auto started =
      devices::start_asio("Scripted", 0, kFrames, status, std::move(routed.engine), std::nullopt, registry);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  for (std::size_t f = 0; f < kFrames; ++f) {
    for (std::int32_t channel = 0; channel < 16; ++channel) {
      for (std::int32_t half = 0; half < 2; ++half) {
        const auto buffer = rig.live->buffer(true, channel, half);
        const auto v = static_cast<std::int32_t>(3000000.0 * std::sin(0.03 * static_cast<double>(f)));
        buffer[3 * f] = static_cast<std::byte>(v & 0xFF);
        buffer[3 * f + 1] = static_cast<std::byte>((v >> 8) & 0xFF);
        buffer[3 * f + 2] = static_cast<std::byte>((v >> 16) & 0xFF);
      }
    }
  }

  std::vector<float> input(kFrames), left(kFrames), right(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) input[i] = 0.2f * std::sin(0.03f * static_cast<float>(i));
  for (int i = 0; i < 40; ++i) {
    engine::render(*direct.engine, input, left, right);
    rig.live->buffer_switch();
  }

  const int calls = 20 * 48000 / static_cast<int>(kFrames);  // 20 s of audio each
  double render_total = 0.0, switch_total = 0.0, worst_own = 0.0;
  for (int i = 0; i < calls; ++i) {
    const double t0 = thread_seconds();
    engine::render(*direct.engine, input, left, right);
    const double t1 = thread_seconds();
    rig.live->buffer_switch();
    const double t2 = thread_seconds();
    render_total += t1 - t0;
    switch_total += t2 - t1;
    worst_own = std::max(worst_own, (t2 - t1) - (t1 - t0));
  }
  const double render_mean = render_total / calls;
  const double own_mean = (switch_total - render_total) / calls;
  std::printf("per callback of %zu frames (16 inputs of 24 bits, 2 outputs of 32 bits):\n", kFrames);
  std::printf("  render alone     %8.2f us mean\n", render_mean * 1e6);
  std::printf("  buffer switch    %8.2f us mean\n", switch_total / calls * 1e6);
  std::printf("  own cost         %8.2f us mean, %8.2f us worst\n", own_mean * 1e6, worst_own * 1e6);
  std::printf("target: the callback's own cost under 2%% of the render's: %.2f%% (%s)\n",
              100.0 * own_mean / render_mean, own_mean < 0.02 * render_mean ? "met" : "missed");
  devices::stop_asio(std::move(started->context));
  return 0;
}
