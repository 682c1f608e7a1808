// The application core's recurring work: saving a 32-track project (written
// and flushed to stable storage, as every save is), applying a preset
// change across 32 tracks to a running engine (time per call and the engine
// commands it sends), and the meters thread's share of one core at 30
// readings a second.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "app/apply_project.hpp"
#include "app/meters.hpp"
#include "app/project_save.hpp"
#include "engine/engine_messages.hpp"
#include "model/project_checks.hpp"
#include "support/temp_folder.hpp"
#include "tone/factory_presets.hpp"

namespace {

using namespace vantrel;

// Two of the three benchmarks share one generated project: 32 tracks with 8 regions of 3 takes
// each, 768 takes in all. The save benchmark checks that project once and then saves it again and
// again into the same temporary folder. The preset benchmark holds both ends of the engine's rings
// on one thread, so a small drain stands in for the engine by taking the commands out. The meters
// benchmark starts a thread and lets the reading callback decide when it ends.
model::Project project_of_32_tracks() {
  model::Project project;
  project.name = "Big";
  project.bpm = 120.0f;
  project.beats = 4;
  const auto& presets = tone::factory_presets().presets;
  for (int i = 0; i < 32; ++i) {
    model::Track track;
    track.id = "t" + std::to_string(i);
    track.name = "Track " + std::to_string(i);
    // The index wraps, so the tracks share presets when there are fewer than 32. The list must not
    // be empty, since its size is the divisor.
    track.preset = presets[static_cast<std::size_t>(i) % presets.size()];
    track.saved = track.preset;
    for (int r = 0; r < 8; ++r) {
      model::Region region;
      region.id = track.id + "r" + std::to_string(r);
      // Regions lie end to end without gaps: region 2 starts at 192000, and the eight together end
      // at 768000.
      region.start = r * 96000;
      region.length = 96000;
      // Take numbers run on through the whole project, so no two takes share a file name: track 1,
      // region 2, first take gives 24 + 6 + 0 + 1 = 31.
      for (int t = 0; t < 3; ++t)
        region.takes.push_back(
            {"Take " + std::to_string(i * 24 + r * 3 + t + 1) + ".wav", region.start, std::nullopt});
      track.regions.push_back(region);
    }
    project.tracks.push_back(track);
  }
  project.selected = "t0";
  return project;
}

void BM_SaveProjectOf32Tracks(benchmark::State& state) {
  const model::Project project = project_of_32_tracks();
  // An error set before the loop makes the loop below run no iterations.
  if (!model::check_project(project)) state.SkipWithError("the project doesn't pass its checks");
  vantrel::testing::TempFolder folder;
  for (auto _ : state) {
    auto saved = app::save_project_flushed(folder.path(), project);
    if (!saved) state.SkipWithError(saved.error().c_str());
    benchmark::DoNotOptimize(saved);
  }
}
BENCHMARK(BM_SaveProjectOf32Tracks)->Unit(benchmark::kMillisecond);

void BM_ApplyPresetChangeAcross32Tracks(benchmark::State& state) {
  app::AudioThread thread(app::AudioThreadSetup{"/nowhere", app::make_audio_state().shared, {}, nullptr, {}});
  auto [command_producer, command_consumer] =
      base::make_spsc_ring<engine::EngineCommand>(engine::command_slots);
  auto [return_producer, return_consumer] = base::make_spsc_ring<engine::EngineReturn>(engine::return_slots);
  thread.sound.emplace();
  thread.sound->engine = engine::EngineHandle(std::move(command_producer), std::move(return_consumer));
  // Empties the command ring and returns how many commands were in it. Each payload is freed here
  // because no engine is running to take it over.
  const auto drain = [&] {
    std::size_t count = 0;
    engine::EngineCommand command;
    while (command_consumer.try_pop(command)) {
      engine::free_payload(command);
      ++count;
    }
    return count;
  };
  thread.project = project_of_32_tracks();
  (void)app::apply_project(thread);
  // The first apply's commands are thrown away uncounted, so that sent covers just the timed
  // calls.
  drain();
  std::size_t sent = 0;
  float level = 0.0f;
  for (auto _ : state) {
    // The level flips 1, 0, 1 and so on, so each call finds every track's preset different from
    // the call before.
    level = level == 0.0f ? 1.0f : 0.0f;
    for (model::Track& track : thread.project->tracks) track.preset->level = level;
    auto applied = app::apply_project(thread);
    if (!applied) state.SkipWithError(applied.error().c_str());
    // Popping and freeing belong to the engine's side and stay out of the measured time. The drain
    // still has to run in every iteration, as the ring has a fixed number of slots.
    state.PauseTiming();
    sent += drain();
    state.ResumeTiming();
  }
  state.counters["commands_per_call"] =
      benchmark::Counter(static_cast<double>(sent) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ApplyPresetChangeAcross32Tracks)->Unit(benchmark::kMicrosecond);

double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_MetersThreadShareOfACore(benchmark::State& state) {
  const app::AudioShared shared = app::make_audio_state().shared;
  shared.status->channel_count.store(16);
  for (auto _ : state) {
    constexpr int readings = 90;  // about 3 s
    int emitted = 0;
    double cpu = 0.0;
    const auto start = std::chrono::steady_clock::now();
    auto thread = app::start_meters_thread(shared, [&](const app::MeterReading& reading) {
      benchmark::DoNotOptimize(reading);
      shared.live_peaks->append(std::vector<float>{0.1f, 0.2f, 0.3f});
      if (++emitted < readings) return true;
      // The clock counts the CPU time of whichever thread reads it, so it is read in the callback
      // and not after the join, where it would give the benchmark's own thread.
      cpu = thread_cpu_seconds();
      return false;
    });
    // The callback writes cpu through a reference; joining first makes that write visible and
    // final before it is used.
    thread->join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["core_share_percent"] = benchmark::Counter(100.0 * cpu / wall);
    state.counters["readings_per_second"] = benchmark::Counter(readings / wall);
  }
}
// One iteration already spans 90 readings, and a further one would just overwrite the counters.
BENCHMARK(BM_MetersThreadShareOfACore)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
