// The audio control thread on the private JACK server: the studio's own
// routes, with the loopback ports carrying what the project plays back to
// the input that records it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/sound_devices.hpp"
#include "app_fixtures.hpp"
#include "platform/jack_audio_host.hpp"
#include "support/jack_server.hpp"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using testing::ask;
using testing::eventually;

TEST(JackControl, RecordsWhatTheProjectPlaysOverALoop) {
  vantrel::testing::JackServer::shared();
  platform::JackAudioHost host;
  devices::SoundLayers layers;
  // The layers hold a plain pointer, so host is declared before control and is destroyed after it.
  layers.host = &host;
  testing::ControlThread control(sound_devices_on(layers));
  // A click would be played into the loop and recorded with the clip, and the exact sample
  // comparison below would fail.
  control.shared().status->click_on.store(false);
  auto started = ask(ask_start(control.audio(), SoundConfig{"loopback", 0, "loopback", 128}));
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->path, "WASAPI");
  EXPECT_EQ(started->buffer, std::optional<std::uint64_t>(128));

  model::Project project = testing::song();
  project.cycle = {true, 0, 48000};
  auto opened = ask(ask_new_project(control.audio(), project));
  ASSERT_TRUE(opened) << opened.error();
  const fs::path folder = opened->folder;
  std::vector<float> clip(12000);
  // The values run from 0.25 to about 0.493 and are never zero, so the first nonzero sample heard
  // marks the onset. The period of 997 makes a shifted or repeated block show up as a mismatch.
  for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = 0.25f + static_cast<float>(i % 997) / 4096.0f;
  ASSERT_TRUE(ask(ask_add_audio(control.audio(), folder, DecodedAudio{"Clip.wav", {clip}})));
  project.tracks.push_back(testing::audio_track("a1"));
  // The clip covers 4800 to 16800, well inside the 48000-sample cycle, which leaves room for the
  // delay of the loop.
  project.tracks[1].regions = {testing::region_on("r1", "Clip.wav", 4800, 12000, 4800)};
  ASSERT_TRUE(ask(ask_set_project(control.audio(), project)));

  auto file = ask(ask_record(control.audio(), 0, 0, 0));
  ASSERT_TRUE(file) << file.error();
  // 120000 samples are two full laps and half of a third, so the take has at least two origins to
  // check.
  ASSERT_TRUE(eventually([&] { return control.shared().status->recorded.load() >= 2 * 48000 + 24000; },
                         std::chrono::seconds(20)));
  auto halted = ask(ask_halt(control.audio()));
  ASSERT_TRUE(halted) << halted.error();
  ASSERT_TRUE(halted->has_value());
  const RecordedTake take = **halted;
  EXPECT_EQ(take.file, *file);
  EXPECT_EQ(take.start, 0);
  EXPECT_EQ(take.length, 48000);
  ASSERT_GE(take.origins.size(), 2u);
  EXPECT_EQ(take.origins[0], 0);
  // An origin is where the start of the file falls on the timeline: for the second lap to line up
  // with 0, the file has to begin one cycle earlier, at -48000.
  EXPECT_EQ(take.origins[1], -48000);

  // The first lap holds the clip as the mono input heard it back.
  auto samples = ask(ask_take_samples(control.audio(), take.file));
  ASSERT_TRUE(samples);
  const std::vector<float>& heard = *samples->left;
  const auto onset = std::find_if(heard.begin(), heard.end(), [](float v) { return v != 0.0f; });
  ASSERT_NE(onset, heard.end());
  const auto at = static_cast<std::size_t>(onset - heard.begin());
  ASSERT_LE(at + clip.size(), heard.size());
  // The product is close to 1 but need not be exactly 1 in float, so it is worked out here to let
  // the samples be compared for equality.
  const float gain = std::cos(0.7853982f) * 1.4142135f;
  for (std::size_t i = 0; i < clip.size(); ++i) ASSERT_EQ(heard[at + i], clip[i] * gain) << i;

  const fs::path marker = folder / (take.file + ".recording");
  EXPECT_TRUE(fs::exists(marker));
  project.tracks[0].regions = {testing::region_on("r2", take.file, take.start, take.length, take.origins[0])};
  ASSERT_TRUE(ask(ask_set_project(control.audio(), project)));
  // The marker outlasts the halt and goes once a project that uses the take is set. The check
  // polls, so the removal may finish after the answer.
  EXPECT_TRUE(eventually([&] { return !fs::exists(marker); }));
  auto stopped = ask(ask_stop(control.audio()));
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(control.shared().running->load());
}

}  // namespace
}  // namespace vantrel::app
