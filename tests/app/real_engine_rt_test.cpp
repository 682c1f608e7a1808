// The audio control thread over the real engine, rendered by a virtual
// device in real time: takes recorded over a loop, a take cut off by a
// killed process and brought back, and a stop that finishes a take.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "app/audio_control.hpp"
#include "app_fixtures.hpp"
#include "sound_doubles.hpp"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using testing::ask;
using testing::eventually;
using ::testing::SizeIs;

// Every sample of the take follows the one before it in the input: the
// take is an unbroken stretch of what the device played in.
void expect_unbroken_input(const std::vector<float>& take) {
  // The place of the first sample is read from take[0], so an empty take has to stop here.
  ASSERT_FALSE(take.empty());
  // input_sample divides the frame number by 2^24, so multiplying by it gives the number back
  // without rounding: 0.5 is frame 8388608. This also allows the exact comparison below.
  const auto first = static_cast<std::uint64_t>(take[0] * 16777216.0f);
  for (std::size_t i = 0; i < take.size(); ++i) {
    ASSERT_EQ(take[i], testing::input_sample(first + i)) << "sample " << i;
  }
}

TEST(RealEngine, RecordsATakeOverALoopAndLetsGoOfItsMarkerOnceSaved) {
  testing::ControlThread control(testing::virtual_devices());
  ASSERT_TRUE(ask(ask_start(control.audio(), SoundConfig{"Virtual", 0, "Virtual", 128})));
  model::Project project = testing::song();
  // A loop of 24000 frames, half a second at the device's 48000 Hz.
  project.cycle = {true, 0, 24000};
  auto opened = ask(ask_new_project(control.audio(), project));
  ASSERT_TRUE(opened) << opened.error();
  const fs::path folder = opened->folder;
  ASSERT_TRUE(ask(ask_record(control.audio(), 0, 0, 0)));
  const auto& status = *control.shared().status;
  // Three whole laps and half of a fourth, 84000 frames.
  ASSERT_TRUE(eventually([&] { return status.recorded.load() >= 3 * 24000 + 12000; }));
  auto halted = ask(ask_halt(control.audio()));
  ASSERT_TRUE(halted) << halted.error();
  // The outer result tells whether the halt worked, the inner optional whether there was a take.
  ASSERT_TRUE(halted->has_value());
  const RecordedTake take = **halted;
  // A last lap counts once it holds at least 12000 frames, half the loop: 84000 frames give 4
  // laps, 83999 give 3.
  const auto laps = (take.frames - 12000) / 24000 + 1;
  ASSERT_GE(laps, 3u);
  ASSERT_THAT(take.origins, SizeIs(laps));
  // Each origin is where the take's first frame would lie for lap k to start at frame 0. For k = 2
  // it is -48000, which puts the take's frame 48000 at 0.
  for (std::size_t k = 0; k < laps; ++k) EXPECT_EQ(take.origins[k], -24000 * static_cast<base::Frame>(k));
  EXPECT_EQ(take.start, 0);
  EXPECT_EQ(take.length, 24000);
  auto samples = ask(ask_take_samples(control.audio(), take.file));
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->left->size(), take.frames);
  expect_unbroken_input(*samples->left);

  // The marker outlives the halt, since until a saved project names the take it is what lets the
  // take be brought back.
  const fs::path marker = folder / (take.file + ".recording");
  EXPECT_TRUE(fs::exists(marker));
  project.name = "Song";
  project.tracks[0].regions = {
      testing::region_on("r1", take.file, take.start, take.length, take.origins.back())};
  ASSERT_TRUE(ask(ask_set_project(control.audio(), project)));
  // Polled, as the marker may go some time after the request is answered.
  EXPECT_TRUE(eventually([&] { return !fs::exists(marker); }));
}

TEST(RealEngine, AStopFinishesTheTakeBeingRecordedWithinFourSeconds) {
  testing::ControlThread control(testing::virtual_devices());
  ASSERT_TRUE(ask(ask_start(control.audio(), SoundConfig{})));
  auto opened = ask(ask_new_project(control.audio(), testing::song()));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(ask(ask_record(control.audio(), 0, 1, 0)));
  ASSERT_TRUE(eventually([&] { return control.shared().status->recorded.load() >= 4800; }));
  auto sent = ask_stop(control.audio());
  ASSERT_TRUE(sent);
  // Three things must hold in turn: an answer came in time, it isn't an error, and it carries a
  // take.
  auto answer = sent->wait_for(std::chrono::seconds(4));
  ASSERT_TRUE(answer && *answer && (*answer)->has_value());
  EXPECT_GE((**answer)->frames, 4800u);
  EXPECT_FALSE(control.shared().running->load());
}

// The child records into the library until it is killed.
[[noreturn]] void record_until_killed(const fs::path& library) {
  // Runs in a forked child, so failures leave through _exit with a code for each step, 2 to 5. A
  // failed ASSERT would return into the child's copy of the test runner, and a plain return would
  // destroy the parent's objects a second time.
  AudioParts parts = make_audio_state();
  AudioThreadSetup setup{library, parts.shared, testing::virtual_devices(), nullptr, {}};
  auto thread = start_audio_thread(std::move(parts.requests), std::move(setup));
  if (!thread) ::_exit(2);
  if (!ask(ask_start(*parts.audio, SoundConfig{}))) ::_exit(3);
  if (!ask(ask_new_project(*parts.audio, testing::song()))) ::_exit(4);
  if (!ask(ask_record(*parts.audio, 0, 0, 240))) ::_exit(5);
  // pause returns after a handled signal, hence the loop. Staying here also keeps the audio
  // thread's handle alive.
  for (;;) ::pause();
}

TEST(RealEngine, ATakeCutOffByAKilledProcessComesBackWhenTheProjectOpens) {
  vantrel::testing::TempFolder library;
  const fs::path take = library / "Song" / "Take 1.wav";
  // Forked before this test starts a thread of its own, because a child gets just the thread that
  // called fork.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) record_until_killed(library.path());
  const bool long_enough = eventually(
      [&] {
        // The file isn't there at first, and file_size then returns the largest possible value,
        // which would pass the comparison without the check of error. The size waited for is one
        // second of mono floats after the header, 192058 bytes.
        std::error_code error;
        return fs::file_size(take, error) > 58 + 4 * 48000 && !error;
      },
      std::chrono::seconds(20));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked after the child is killed and reaped, so a failure here leaves no process behind.
  ASSERT_TRUE(long_enough);
  // False if the child left early through one of its exit codes.
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(library / "Song" / "Take 1.wav.recording"));

  // No sound devices are given: opening a project and reading its takes work without a running
  // sound.
  testing::ControlThread control(SoundDevices{}, HaltBounds{}, library.path());
  auto opened = ask(ask_open_project(control.audio(), "Song"));
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_EQ(opened->recovered.size(), 1u);
  const RecordedTake& recovered = opened->recovered[0];
  EXPECT_EQ(recovered.file, "Take 1.wav");
  EXPECT_EQ(recovered.track, "g1");
  EXPECT_GE(recovered.frames, 48000u);
  // Recording was asked for at frame 0 with 240 as the last argument, which moves the origin back
  // by that much.
  EXPECT_EQ(recovered.origins, std::vector<base::Frame>{-240});
  auto samples = ask(ask_take_samples(control.audio(), "Take 1.wav"));
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->left->size(), recovered.frames);
  expect_unbroken_input(*samples->left);
}

}  // namespace
}  // namespace vantrel::app
