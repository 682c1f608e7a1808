// VANTREL_BENCH_OWN_MAIN
// The shared-mode route at 128 frames a period.
//
// 1. Its own cost beyond the engine's render, per period (mean and worst, on
//    the thread's CPU clock): both callbacks on the scripted host around an
//    engine with nothing to do, less that engine's render alone, against the
//    render of 8 guitar tracks through the heaviest factory chain (target:
//    under 2 % of it).
// 2. On a private JACK server with its loopback, the same 8 tracks playing
//    for the given seconds (60 unless told): the xruns the server reports,
//    the input ring's dropouts, and the round trip measured over the loopback
//    against the one the route reports (the shared-mode route reports none;
//    the measured one is the loopback's period plus the ring's hold).
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "devices/sound.hpp"
#include "engine/engine.hpp"
#include "engine/float_mode.hpp"
#include "engine/latency_probe.hpp"
#include "platform/jack_audio_host.hpp"
#include "platform/scripted_audio_host.hpp"
#include "support/heavy_chain.hpp"
#include "support/jack_server.hpp"
#include "support/thread_clock.hpp"

namespace {

using namespace vantrel;

// Frames in a period: 128 at 48000 Hz is about 2.67 ms.
constexpr std::size_t period = 128;

using testing::thread_seconds;

struct Timing {
  double mean_us = 0.0;
  double worst_us = 0.0;
};

// Runs step once a period and times each call by itself, which the worst figure needs. The two
// clock reads add a little to every period, but equally for each step, so that cost drops out when
// one mean is subtracted from another. periods must be above zero, as the mean divides by it.
template <typename Step>
Timing time_periods(int periods, Step&& step) {
  double total = 0.0;
  double worst = 0.0;
  for (int i = 0; i < periods; ++i) {
    const double start = thread_seconds();
    step();
    const double spent = thread_seconds() - start;
    total += spent;
    worst = std::max(worst, spent);
  }
  return {total / periods * 1e6, worst * 1e6};
}

void add_guitar_tracks(engine::EngineHandle& handle, engine::AudioStatus& status) {
  // 90 s of a 110 Hz sine, longer than the default 60 s run on the server, so the clips don't end
  // before it does.
  std::vector<float> wave(48000 * 90);
  for (std::size_t i = 0; i < wave.size(); ++i) {
    wave[i] = 0.3f * std::sin(2.0f * 3.14159265f * 110.0f * static_cast<float>(i) / 48000.0f);
  }
  // One buffer of 4,320,000 samples shared by all eight clips; the shared pointers keep it alive
  // after this function returns.
  auto samples = std::make_shared<const std::vector<float>>(std::move(wave));
  const auto length = static_cast<base::Frame>(samples->size());
  for (std::uint32_t id = 0; id < 8; ++id) {
    auto clips = std::make_unique<engine::ClipList>(engine::ClipList{
        {.samples = samples, .start = 0, .length = length, .fade_in = 480, .fade_out = 480}});
    (void)engine::send_engine_command(handle,
                                      engine::EngineCommand::add_track(engine::new_guitar_voice(
                                          id, testing::heavy_chain(), std::move(clips), {0.1f, 0.0f, true})));
  }
  // The live input gets a heavy chain of its own besides the eight on the tracks. The tracks are
  // added before track 0 is selected and playback starts.
  status.monitor.store(true);
  (void)engine::send_engine_command(handle, engine::EngineCommand::set_input_chain(testing::heavy_chain()));
  (void)engine::send_engine_command(handle, engine::EngineCommand::select_track(0u));
  (void)engine::send_engine_command(handle, engine::EngineCommand::play(0));
}

// With heavy false the engine gets no commands at all. That is the idle baseline taken off the
// route's time, so it has to match the engine in route_callbacks.
Timing render_alone(bool heavy, int periods) {
  auto status = engine::make_audio_status();
  auto [eng, handle] = engine::new_engine(status);
  if (heavy) add_guitar_tracks(handle, *status);
  std::vector<float> input(period, 0.1f), left(period), right(period);
  // Fifty untimed renders first, so the costs of the first calls don't land in the worst figure.
  for (int i = 0; i < 50; ++i) engine::render(*eng, input, left, right);
  return time_periods(periods, [&] { engine::render(*eng, input, left, right); });
}

Timing route_callbacks(int periods) {
  platform::ScriptedAudioHost host;
  host.listed = {
      {"mic", platform::Direction::input, "Mic", platform::StreamConfig{2, 48000}, std::string("mic")},
      {"out", platform::Direction::output, "Out", platform::StreamConfig{2, 48000}, std::string("out")}};
  devices::SoundLayers layers;
  // A plain pointer to a local: host is declared before sound, so it is destroyed after it. Keep
  // that order, here and in on_the_server.
  layers.host = &host;
  auto sound = devices::open_sound({"Mic", 0, "Out", period}, engine::make_audio_status(), layers);
  if (!sound) {
    std::fprintf(stderr, "%s\n", sound.error().c_str());
    std::exit(1);
  }
  std::vector<float> input(period * 2, 0.1f), output(period * 2);
  // One step is a whole period: the input callback gets 128 stereo frames (256 floats), then the
  // output callback is asked for as many. Both run on this thread, so its CPU clock sees the two
  // together.
  const auto step = [&] {
    host.deliver(std::span<const float>(input));
    host.pull(output);
  };
  for (int i = 0; i < 50; ++i) step();
  return time_periods(periods, step);
}

// Atomic because JACK calls the counter from a thread of its own while the main thread reads it.
std::atomic<int> xruns{0};

int count_xrun(void*) {
  xruns.fetch_add(1);
  return 0;
}

void on_the_server(int seconds) {
  try {
    // Without a server only this half is skipped: the figures already printed stand and the
    // program still ends with 0. A route that fails to open on a running server ends it with 1.
    testing::JackServer::shared();
  } catch (const std::exception& error) {
    std::printf("no JACK server for the second half: %s\n", error.what());
    return;
  }
  platform::JackAudioHost host;
  devices::SoundLayers layers;
  layers.host = &host;
  auto status = engine::make_audio_status();
  auto sound = devices::open_sound({"loopback", 0, "loopback", period}, status, layers);
  if (!sound) {
    std::fprintf(stderr, "%s\n", sound.error().c_str());
    std::exit(1);
  }
  jack_status_t opened{};
  // A second client that opens no ports and only listens for xruns. The option keeps it from
  // starting a server of its own. If it can't open, the run goes on and the count stays at 0.
  jack_client_t* watcher = jack_client_open("xrun-count", JackNoStartServer, &opened);
  if (watcher != nullptr) {
    // JACK takes callbacks only from a client that isn't active yet, so this comes before
    // jack_activate.
    jack_set_xrun_callback(watcher, count_xrun, nullptr);
    jack_activate(watcher);
  }
  add_guitar_tracks(sound->handle, *status);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // Both counts are read before the stop and the latency probe, so they cover only the time under
  // load.
  const int counted = xruns.load();
  const std::uint64_t dropouts = status->dropouts.load();
  (void)engine::send_engine_command(sound->handle, engine::EngineCommand::stop());
  // 200 ms is 75 periods, time for the stop to take effect before the round trip is measured.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::uint64_t held = status->held_frames.load();
  auto report = engine::measure_latency(*status, 16);
  if (watcher != nullptr) jack_client_close(watcher);

  std::printf("on the JACK server, %d s with 8 guitar tracks: %d xruns, %llu dropouts\n", seconds, counted,
              static_cast<unsigned long long>(dropouts));
  if (report) {
    // Held frames become milliseconds at 48000 Hz: 384 frames print as 8.0000 ms.
    std::printf(
        "round trip: measured %.4f ms (%zu laps agree), reported %s; loopback period + ring hold = %.4f ms\n",
        report->median, report->laps.size(),
        sound->reported_ms ? std::to_string(*sound->reported_ms).c_str() : "none",
        static_cast<double>(held) * 1000.0 / 48000.0);
  } else {
    std::printf("round trip: %s\n", report.error().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Text that isn't a number reads as 0 and is raised to 1 s, as are negative values.
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  engine::ScopedFloatMode float_mode;
  const int periods = 20000;
  // 4000 periods are already 10.7 s of audio for the costly render. The two cheap timings share a
  // larger count, so their worst figures come from equally long runs.
  const Timing heavy = render_alone(true, 4000);
  const Timing idle = render_alone(false, periods);
  const Timing route = route_callbacks(periods);
  // Two small means from separate runs, so noise can push the difference below zero; it is held at
  // 0. With a route of 1.9 us, an idle render of 1.5 us and a heavy one of 200 us, the own cost is
  // 0.4 us, or 0.20 %.
  const double own_mean = std::max(0.0, route.mean_us - idle.mean_us);
  std::printf("render of 8 guitar tracks, heaviest chain, %zu frames: mean %.2f us, worst %.2f us\n", period,
              heavy.mean_us, heavy.worst_us);
  // The worst periods are printed side by side, not subtracted, because they come from different
  // runs and don't belong to the same period.
  std::printf(
      "route's own cost per period: mean %.3f us (%.2f %% of the render, target < 2 %%); worst period of "
      "both callbacks around an idle engine %.2f us (its render alone %.2f us)\n",
      own_mean, own_mean / heavy.mean_us * 100.0, route.worst_us, idle.worst_us);
  on_the_server(seconds);
  return 0;
}
