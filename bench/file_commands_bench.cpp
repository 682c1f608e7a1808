// VANTREL_BENCH_OWN_MAIN
// The export and file commands through the bridge, each in a process of its
// own for its peak memory: `bounce` of a 3-minute project (8 guitar tracks
// through the heaviest factory chain, 8 stereo backing tracks) to FLAC and to
// MP3 beside the engine's own render of the same mix, then `take_samples` of
// a 20-minute take and `keep_render` of a 10-minute render.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/app_fixtures.hpp"
#include "commands/studio_bridge.hpp"
#include "engine/audio_status.hpp"
#include "engine/engine.hpp"
#include "engine/engine_messages.hpp"
#include "engine/float_mode.hpp"
#include "support/child_run.hpp"

namespace {

using namespace vantrel;
using Clock = std::chrono::steady_clock;

// Runs each command in a child process and prints from the parent whether it succeeded and how
// much memory it took at its peak. Inside a child, a Studio opens a new project, any audio the
// command needs is added through the control thread, and then a single call over the bridge is
// timed. The bounce child also renders the same mix straight through an engine, before and after
// the export, so that the remaining time can be put down to the job and the file writers. A child
// that fails returns false, and the next one still runs.
constexpr std::size_t rate = 48000;
// 8640000 frames.
constexpr std::size_t song_frames = 3 * 60 * rate;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<float> sine(std::size_t frames, float hz, float level) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // The phase starts again every second, because a float can't hold every integer above 16777216
    // and a 20-minute take has 57600000 samples. The restart is seamless as long as hz is a whole
    // number, since a second then holds whole cycles.
    out[i] = level * std::sin(6.2831853f * hz * static_cast<float>(i % rate) / static_cast<float>(rate));
  }
  return out;
}

// Finds the preset's position by its id, so the order of the factory list doesn't matter. Without
// a match it gives 0, the first preset.
std::size_t metal_lead() {
  const auto& presets = tone::factory_presets().presets;
  for (std::size_t i = 0; i < presets.size(); ++i) {
    if (presets[i].id == "metal-lead") return i;
  }
  return 0;
}

// The control thread and the bridge with the 3-minute project open.
struct Studio {
  // Must stay above the bridge: members are built in this order, and the bridge is made from this
  // thread's audio state. Destruction runs the other way, so the bridge goes first.
  app::testing::ControlThread control{app::SoundDevices{}};
  commands::StudioBridge bridge{control.audio_state()};
  // Empty until open_song succeeds, so that call has to come before set_mix and before any path is
  // built from it.
  std::filesystem::path folder;

  bool open_song() {
    auto opened = app::testing::ask(app::ask_new_project(control.audio(), app::testing::song("Bench")));
    if (!opened) return false;
    folder = opened->folder;
    return true;
  }

  // Every guitar track plays one take and every backing track one file: the
  // voices share the samples, as the thread shares a take between regions.
  bool set_mix() {
    // Both files are added before the project is set, because its regions refer to them by name.
    // The guitar take has one channel and the backing file two.
    app::Audio& audio = control.audio();
    if (!app::testing::ask(
            app::ask_add_audio(audio, folder, {"Guitar.wav", {sine(song_frames, 110.0f, 0.5f)}})))
      return false;
    const auto backing = sine(song_frames, 220.0f, 0.1f);
    if (!app::testing::ask(app::ask_add_audio(audio, folder, {"Backing.wav", {backing, backing}})))
      return false;
    model::Project song = app::testing::song("Bench");
    // Whatever tracks the fixture brings are dropped, leaving exactly 16: g0, b0, g1, b1 and so
    // on, each with one region over the full song.
    song.tracks.clear();
    const auto length = static_cast<base::Frame>(song_frames);
    for (int i = 0; i < 8; ++i) {
      auto guitar = app::testing::guitar_track(fmt::format("g{}", i), metal_lead());
      guitar.regions = {app::testing::region_on(fmt::format("rg{}", i), "Guitar.wav", 0, length, 0)};
      song.tracks.push_back(std::move(guitar));
      auto back = app::testing::audio_track(fmt::format("b{}", i));
      back.regions = {app::testing::region_on(fmt::format("rb{}", i), "Backing.wav", 0, length, 0)};
      song.tracks.push_back(std::move(back));
    }
    song.selected = "g0";
    return app::testing::ask(app::ask_set_project(audio, std::move(song))).has_value();
  }
};

// The engine alone over the export's snapshot: the blocks the export renders, written nowhere.
double engine_seconds(app::Audio& audio) {
  // Each measurement asks for a job of its own, as the voices are moved out of it into the engine
  // below.
  auto job = app::testing::ask(app::ask_bounce(audio, false));
  if (!job) return -1;
  auto made = engine::new_engine(engine::make_export_audio_status());
  // The same thread sends the commands and renders, so the handle is given this thread's id.
  made.handle.rendering_thread = std::this_thread::get_id();
  for (auto& voice : job->voices) {
    if (!engine::send_engine_command(made.handle, engine::EngineCommand::add_track(std::move(voice))))
      return -1;
  }
  if (!engine::send_engine_command(made.handle, engine::EngineCommand::play(job->from))) return -1;
  engine::ScopedFloatMode float_mode;
  const std::vector<float> silence(audiofile::kExportBlock, 0.0f);
  std::vector<float> left(audiofile::kExportBlock);
  std::vector<float> right(audiofile::kExportBlock);
  // The clock starts once the job, the voices and the buffers are ready, so nothing but rendering
  // is counted. The export's own time does include preparing its job.
  const auto start = Clock::now();
  // Steps by whole blocks, so the last one may run past job->to when the length isn't a multiple
  // of the block.
  for (auto done = job->from; done < job->to; done += static_cast<base::Frame>(audiofile::kExportBlock)) {
    engine::render(*made.engine, silence, left, right);
  }
  return seconds_since(start);
}

void report(const char* what, const vantrel::testing::ChildRun& run) {
  std::printf("%-44s %s, peak memory %.0f MiB\n", what, run.ok ? "done" : "FAILED",
              static_cast<double>(run.peak_kib) / 1024.0);
}

}  // namespace

int main() {
  const double song_seconds = static_cast<double>(song_frames) / rate;
  for (const char* format : {"flac", "mp3"}) {
    const auto run = vantrel::testing::in_child([&] {
      Studio studio;
      if (!studio.open_song() || !studio.set_mix()) return false;
      double engine = engine_seconds(studio.control.audio());
      auto& client = studio.bridge.start();
      // The timing ends when the reply arrives, so the client has to be willing to wait for the
      // whole export.
      client.set_timeout(std::chrono::minutes(10));
      const auto start = Clock::now();
      const auto reply =
          client.call("bounce", fmt::format(R"({{"path":"{}","format":"{}","bits":24,"cycle":false}})",
                                            (studio.folder / "Mix").string(), format));
      const double exported = seconds_since(start);
      // The machine's load varies: the engine's better run of two, one on each side of the export.
      engine = std::min(engine, engine_seconds(studio.control.audio()));
      if (reply.status != 200) {
        std::fprintf(stderr, "bounce: %s\n", reply.body.c_str());
        return false;
      }
      // With an export of 10 s and an engine time of 8 s, the 180 s song gives 18 x and 22.5 x,
      // and writers and job take 20 %.
      std::printf("bounce to %-4s  %6.1f x real time; the engine alone %6.1f x; writers and job %4.1f %%\n",
                  format, song_seconds / exported, song_seconds / engine,
                  100.0 * (exported - engine) / exported);
      return true;
    });
    report(fmt::format("bounce to {} (project, engine and export)", format).c_str(), run);
  }

  const auto samples = vantrel::testing::in_child([&] {
    Studio studio;
    if (!studio.open_song()) return false;
    // 57600000 mono samples of 4 bytes are 230400000 bytes, the 230 MB named in the report.
    const std::size_t frames = 20 * 60 * rate;
    if (!app::testing::ask(app::ask_add_audio(studio.control.audio(), studio.folder,
                                              {"Take 1.wav", {sine(frames, 110.0f, 0.5f)}})))
      return false;
    auto& client = studio.bridge.start();
    const auto start = Clock::now();
    const auto reply =
        client.call("take_samples", fmt::format(R"({{"file":"Take 1.wav","from":0,"to":{}}})", frames));
    std::printf("take_samples of 20 minutes  %6.3f s (%zu bytes)\n", seconds_since(start), reply.body.size());
    return reply.status == 200;
  });
  report("take_samples (a 20-minute take held, 230 MB out)", samples);

  const auto render = vantrel::testing::in_child([&] {
    Studio studio;
    if (!studio.open_song()) return false;
    const std::size_t frames = 10 * 60 * rate;
    // Each frame takes 8 bytes, two 4-byte floats, so 28800000 frames also come to 230400000
    // bytes.
    std::string body(frames * 8, '\0');
    const auto left = sine(frames, 110.0f, 0.25f);
    // Writes the first channel only, at bytes 8 * i to 8 * i + 3. The other four bytes keep the
    // zero fill, which as a float is 0.0, so the second channel is silent.
    for (std::size_t i = 0; i < frames; ++i) std::memcpy(body.data() + 8 * i, &left[i], 4);
    auto& client = studio.bridge.start();
    // Building the body is left out of the time, but its memory counts in the child's peak.
    const auto start = Clock::now();
    const auto reply = client.call("keep_render", body, "application/octet-stream", {"x-name: Backing"});
    std::printf("keep_render of 10 minutes   %6.3f s\n", seconds_since(start));
    return reply.status == 200;
  });
  report("keep_render (230 MB in, client included)", render);
  return 0;
}
