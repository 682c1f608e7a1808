/*
 * Drives the audio control thread through its ask_ requests and checks the answers, the commands a
 * scripted engine receives, the files in the project folder and the log. A typical test starts the
 * sound, opens a project, sends edits or a recording and then looks at what came of it. An answer
 * can arrive before the engine has taken its commands or a save has reached the disk, so such
 * effects are polled with eventually. Reading with take_commands also empties the list, which lets
 * the next check see only newer commands. The last test calls count_in directly, with no thread.
 */
#include "app/audio_control.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/halt_take.hpp"
#include "app/project_save.hpp"
#include "app_fixtures.hpp"
#include "audiofile/take_file.hpp"
#include "model/project_file.hpp"
#include "sound_doubles.hpp"
#include "support/file_bytes.hpp"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using testing::ask;
using ::testing::ElementsAre;
using testing::eventually;
using ::testing::HasSubstr;

// A control thread on scripted devices, so that the test itself plays the part of the sound card.
// No sound runs at first: a test that needs one calls start_sound, and several rely on there being
// none.
class ScriptedControl : public ::testing::Test {
 protected:
  explicit ScriptedControl(HaltBounds halt = {})
      : devices(std::make_shared<testing::ScriptedDevices>()),
        control(testing::scripted_devices(devices), halt) {}

  Audio& audio() { return control.audio(); }
  // Looks the engine up on every call, because a reopened sound has a new one. Call it only once a
  // sound has been started.
  testing::ScriptedEngine& engine() { return *devices->engine(); }

  void start_sound() { ASSERT_TRUE(ask(ask_start(audio(), SoundConfig{"Input", 0, "Output", 128}))); }

  // A new project of that name; answers its folder.
  fs::path open_new(model::Project project) {
    // A function that returns a value can't use ASSERT, so a failed open is recorded with EXPECT
    // and answered with an empty path.
    auto opened = ask(ask_new_project(audio(), std::move(project)));
    EXPECT_TRUE(opened) << opened.error();
    return opened ? fs::path(opened->folder) : fs::path();
  }

  // Records `frames` samples of 0.5 and halts.
  Reply<std::optional<RecordedTake>> record_take(base::Frame from, std::size_t frames,
                                                 base::Frame latency = 0) {
    // The answer comes before the engine has taken the command, so input may be fed only after the
    // wait for recording.
    auto file = ask(ask_record(audio(), from, 0, latency));
    EXPECT_TRUE(file) << file.error();
    EXPECT_TRUE(eventually([&] { return engine().recording(); }));
    EXPECT_EQ(engine().record_input(std::vector<float>(frames, 0.5f)), frames);
    return ask(ask_halt(audio()));
  }

  // Declared before the control thread that uses them, so they are built first and destroyed last.
  std::shared_ptr<testing::ScriptedDevices> devices;
  testing::ControlThread control;
};

TEST_F(ScriptedControl, RefusesWhatNeedsASoundOrAProject) {
  struct Case {
    const char* what;
    Reply<void> answer;
    std::string_view expected;
  };
  const auto done = [](auto reply) -> Reply<void> {
    if (!reply) return base::fail(std::move(reply.error()));
    return {};
  };
  // The requests run while the table is being built, in the order written, with no sound started
  // and no project opened.
  const Case cases[] = {
      {"record", done(ask(ask_record(audio(), 0, 1, 0))), "Start the sound first."},
      {"play", done(ask(ask_play(audio(), 0))), "Start the sound first."},
      {"locate", done(ask(ask_locate(audio(), 0))), "Start the sound first."},
      {"tuner", done(ask(ask_tuner(audio(), true))), "Start the sound first."},
      {"set_project", done(ask(ask_set_project(audio(), testing::song()))), "No project is open."},
      {"rename", done(ask(ask_rename_project(audio(), "B"))), "No project is open."},
      {"folder", done(ask(ask_project_folder(audio()))), "No project is open."},
      {"bounce", done(ask(ask_bounce(audio(), false))), "No project is open."},
      {"clean_up", done(ask(ask_clean_up(audio()))), "No project is open."},
      {"samples", done(ask(ask_take_samples(audio(), "Take 1.wav"))),
       "Take 1.wav isn't a take of the open project."},
      {"open", done(ask(ask_open_project(audio(), " "))), "A project needs a name."},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.answer) << c.what;
    EXPECT_EQ(c.answer.error(), c.expected) << c.what;
  }
  // Switching the tuner off and halting with nothing running are not errors: the pitch stays at 0
  // and the halt answers with no take.
  EXPECT_TRUE(ask(ask_tuner(audio(), false)));
  EXPECT_EQ(control.shared().tuner_hz->load(), 0.0f);
  EXPECT_TRUE(ask(ask_halt(audio())).value() == std::nullopt);
}

TEST_F(ScriptedControl, RecordAndPlayWaitForAMeasurementThatStartedAfterTheirCheck) {
  start_sound();
  open_new(testing::song());
  // Opening a project with one track sends six commands: stop, clear_tracks, set_click_grid,
  // add_track, set_input_chain and select_track. All must have arrived before the list is emptied,
  // or a late one would turn up in the check below.
  ASSERT_TRUE(eventually([&] { return engine().commands().size() >= 6; }));
  (void)engine().take_commands();
  audio().measuring->store(true);
  auto recorded = ask(ask_record(audio(), 0, 0, 0));
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error(), "Wait for the measurement to finish.");
  auto played = ask(ask_play(audio(), 0));
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error(), "Wait for the measurement to finish.");
  EXPECT_FALSE(audio().recording->load());
  ASSERT_TRUE(ask(ask_locate(audio(), 96000)));
  EXPECT_TRUE(eventually([&] { return !engine().commands().empty(); }));
  // Locate is allowed during a measurement. Its being the only command shows that the two refused
  // requests sent none, not even a stop.
  EXPECT_THAT(engine().take_commands(), ElementsAre("locate 96000"));

  audio().measuring->store(false);
  EXPECT_TRUE(ask(ask_play(audio(), 0)));
}

TEST_F(ScriptedControl, AStartThatFailsIsLoggedAndAnswered) {
  auto started = ask(ask_start(audio(), SoundConfig{"missing", 1, "Speakers", 256}));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "the missing device isn't connected");
  EXPECT_TRUE(testing::memory_log().has(
      base::LogLevel::warn,
      "the sound didn't start (missing in, Speakers out, 256 samples): the missing device isn't connected"));
  EXPECT_FALSE(control.shared().running->load());
}

TEST_F(ScriptedControl, SendsTheProjectOnceAndThenOnlyWhatChanged) {
  start_sound();
  EXPECT_TRUE(
      testing::memory_log().has(base::LogLevel::info,
                                "the sound started: Scripted (Input in, channel 1, Output out), buffer "
                                "Some(128), reported None ms"));
  EXPECT_TRUE(control.shared().running->load());
  model::Project project = testing::song();
  project.tracks.push_back(testing::audio_track("a1"));
  open_new(project);
  // Seven commands, one more than for a single track, because of the second add_track. The engine
  // knows tracks by numbers counted from 1, not by their ids.
  EXPECT_TRUE(eventually([&] { return engine().commands().size() >= 7; }));
  EXPECT_THAT(engine().take_commands(),
              ElementsAre("stop", "clear_tracks", "set_click_grid 0", "add_track 1 0", "add_track 2 0",
                          "set_input_chain", "select_track 1"));
  // A new name changes nothing in the engine, so this request must send no command. One that was
  // sent would stand before the set_track_mix below and fail that check.
  project.name = "Song";
  auto applied = ask(ask_set_project(audio(), project));
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_FALSE(applied->save_error);
  project.tracks[1].mute = true;
  ASSERT_TRUE(ask(ask_set_project(audio(), project)));
  EXPECT_TRUE(eventually([&] { return !engine().commands().empty(); }));
  EXPECT_THAT(engine().take_commands(), ElementsAre("set_track_mix 2 1 0 false"));
}

TEST_F(ScriptedControl, RecordsATakeAndKeepsItsMarkerUntilAFlushedSaveNamesIt) {
  start_sound();
  const fs::path folder = open_new(testing::song());
  ASSERT_TRUE(eventually([&] { return engine().commands().size() >= 6; }));
  (void)engine().take_commands();
  auto file = ask(ask_record(audio(), 48000, 1, 480));
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, "Take 1.wav");
  EXPECT_TRUE(control.audio().recording->load());
  ASSERT_TRUE(eventually([&] { return engine().recording(); }));
  // Four clicks, four beats a bar, the start at 48000 and a count-in of 115200 frames, which is
  // 28800 a beat. The stop is there because a record first halts whatever runs.
  EXPECT_THAT(engine().commands(), ElementsAre("stop", "record 4 4 48000 115200"));
  EXPECT_EQ(engine().record_input(std::vector<float>(48000, 0.5f)), 48000u);
  auto halted = ask(ask_halt(audio()));
  ASSERT_TRUE(halted) << halted.error();
  ASSERT_TRUE(halted->has_value());
  const RecordedTake& take = **halted;
  EXPECT_EQ(take.track, "g1");
  EXPECT_EQ(take.file, "Take 1.wav");
  EXPECT_EQ(take.frames, 48000u);
  // The take is laid 480 frames early to make up for the latency: 48000 - 480 = 47520. The origin
  // is where the file's first frame falls on the timeline, here the same place.
  EXPECT_EQ(take.start, 47520);
  EXPECT_EQ(take.length, 48000);
  EXPECT_THAT(take.origins, ElementsAre(47520));
  // One peak stands for 480 frames, so 48000 frames give 100.
  ASSERT_EQ(take.peaks.size(), 100u);
  EXPECT_EQ(take.peaks[0], 0.5f);
  EXPECT_FALSE(control.audio().recording->load());
  const fs::path marker = folder / "Take 1.wav.recording";
  EXPECT_TRUE(fs::exists(marker));

  // A save that doesn't name the take leaves its marker.
  model::Project project = testing::song();
  project.bpm = 110.0f;
  ASSERT_TRUE(ask(ask_set_project(audio(), project)));
  // The new tempo must show up in the file first: a look at the marker before that save has landed
  // would prove nothing.
  ASSERT_TRUE(eventually(
      [&] { return vantrel::testing::file_text(folder / "project.json").find("110") != std::string::npos; }));
  EXPECT_TRUE(fs::exists(marker));

  // Now a region uses the take, so the marker goes once the project naming it is on disk. Until
  // then it is the sign of a take that no saved project names.
  project.tracks[0].regions = {
      testing::region_on("r1", "Take 1.wav", take.start, take.length, take.origins[0])};
  ASSERT_TRUE(ask(ask_set_project(audio(), project)));
  ASSERT_TRUE(eventually([&] { return !fs::exists(marker); }));
  EXPECT_THAT(vantrel::testing::file_text(folder / "project.json"), HasSubstr("Take 1.wav"));
  auto samples = ask(ask_take_samples(audio(), "Take 1.wav"));
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->left->size(), 48000u);
}

TEST_F(ScriptedControl, ATakeOverALoopHasOneOriginALap) {
  start_sound();
  model::Project project = testing::song();
  // The cycle is 48000 frames long, so the 144000 frames fed make three laps. The take begins at
  // the cycle's start although the record was asked for from 0.
  project.cycle = {true, 96000, 144000};
  open_new(project);
  auto take = record_take(0, 3 * 48000, 100);
  ASSERT_TRUE(take && take->has_value());
  // An origin is a timeline position less the file frame that belongs there. Lap one has file
  // frame 100 at 96000 because of the latency, giving 95900; each later lap lies 48000 frames
  // deeper in the file, giving 47900 and then -100.
  EXPECT_THAT((*take)->origins, ElementsAre(95900, 47900, -100));
  EXPECT_EQ((*take)->start, 96000);
  EXPECT_EQ((*take)->length, 48000);
}

TEST_F(ScriptedControl, ATakeWithNothingOnTheTimelineIsDeleted) {
  start_sound();
  const fs::path folder = open_new(testing::song());
  // From 100 with a latency of 400, the 200 frames would lie from -300 to -100, wholly before the
  // timeline begins. The halt still succeeds, but with no take.
  auto take = record_take(100, 200, 400);
  ASSERT_TRUE(take);
  EXPECT_FALSE(take->has_value());
  EXPECT_FALSE(fs::exists(folder / "Take 1.wav"));
  EXPECT_FALSE(fs::exists(folder / "Take 1.wav.recording"));
}

TEST_F(ScriptedControl, ProjectRequestsWaitForTheRecordingToStop) {
  start_sound();
  open_new(testing::song());
  ASSERT_TRUE(ask(ask_record(audio(), 0, 0, 0)));
  for (auto answer :
       {ask(ask_open_project(audio(), "Song")), ask(ask_new_project(audio(), testing::song("B")))}) {
    EXPECT_EQ(answer.error(), "Stop recording first.");
  }
  EXPECT_EQ(ask(ask_rename_project(audio(), "B")).error(), "Stop recording first.");
  EXPECT_TRUE(control.audio().recording->load());
}

TEST_F(ScriptedControl, AnEditJustBeforeASwitchIsSaved) {
  const fs::path first = open_new(testing::song("A"));
  model::Project edited = testing::song("A");
  edited.bpm = 133.0f;
  ASSERT_TRUE(ask(ask_set_project(audio(), edited)));
  // Saves run on an interval, so the edit may still be waiting when B opens. The switch has to
  // write it before answering, since A is read straight afterwards with no polling.
  open_new(testing::song("B"));
  auto saved = model::read_project(first);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->bpm, 133.0f);
}

TEST_F(ScriptedControl, AFailedSaveIsReportedUntilAnotherProjectOpens) {
  const fs::path first = open_new(testing::song("A"));
  // A folder where the file must go: the rename over it fails.
  fs::remove(first / "project.json");
  fs::create_directories(first / "project.json" / "in the way");
  model::Project edited = testing::song("A");
  edited.bpm = 90.0f;
  ASSERT_TRUE(ask(ask_set_project(audio(), edited)));
  // Gives the thread time to try the save and fail. The same edit is then sent again because the
  // error travels back on the answer to a set_project request, which itself succeeds.
  std::this_thread::sleep_for(save_interval + std::chrono::milliseconds(300));
  auto applied = ask(ask_set_project(audio(), edited));
  ASSERT_TRUE(applied);
  ASSERT_TRUE(applied->save_error);
  EXPECT_THAT(*applied->save_error, HasSubstr("couldn't save the project"));
  // open_new expects success, so a project that can't be written must not block the move to
  // another. The error belongs to A and isn't carried over to B.
  open_new(testing::song("B"));
  auto next = ask(ask_set_project(audio(), testing::song("B")));
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->save_error);
}

TEST_F(ScriptedControl, ARenamedProjectStillLetsGoOfItsMarkers) {
  start_sound();
  open_new(testing::song("A"));
  auto take = record_take(0, 4800);
  ASSERT_TRUE(take && take->has_value());
  auto renamed = ask(ask_rename_project(audio(), "  Riff  "));
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(*renamed, "Riff");
  const fs::path folder = control.library() / "Riff";
  EXPECT_EQ(ask(ask_project_folder(audio())).value(), folder);
  // The marker has moved along with the folder. The thread must use the new path from now on, or
  // the save below would leave the marker behind.
  ASSERT_TRUE(fs::exists(folder / "Take 1.wav.recording"));
  model::Project project = testing::song("Riff");
  project.tracks[0].regions = {testing::region_on("r1", "Take 1.wav", 0, 4800, 0)};
  ASSERT_TRUE(ask(ask_set_project(audio(), project)));
  EXPECT_TRUE(eventually([&] { return !fs::exists(folder / "Take 1.wav.recording"); }));
}

TEST_F(ScriptedControl, ARecordTheEngineRefusesLeavesNoTakeBehind) {
  start_sound();
  const fs::path folder = open_new(testing::song());
  // The opening commands must be out of the ring before it is filled, as each one left there would
  // take a slot from the count below.
  ASSERT_TRUE(eventually([&] { return engine().commands().size() >= 6; }));
  // The command ring is left one slot short: the halt's Stop takes it, the
  // take's Record finds no room.
  engine().pause(true);
  for (std::size_t i = 0; i + 1 < engine::command_slots; ++i) ASSERT_TRUE(ask(ask_locate(audio(), 0)));
  auto file = ask(ask_record(audio(), 0, 0, 0));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "the audio thread isn't taking commands");
  engine().pause(false);
  // Checked without polling: the file and its marker must be gone by the time the refusal is
  // answered.
  EXPECT_FALSE(fs::exists(folder / "Take 1.wav"));
  EXPECT_FALSE(fs::exists(folder / "Take 1.wav.recording"));
}

TEST_F(ScriptedControl, ALongCountInIsRefused) {
  start_sound();
  open_new(testing::song());
  EXPECT_EQ(ask(ask_record(audio(), 0, 1000, 0)).error(), "Count in for at most 999 bars.");
  ASSERT_TRUE(ask(ask_record(audio(), 0, 999, 0)));
  // The longest count-in allowed: 999 bars of 4 beats are 3996 clicks, and 999 times 115200 frames
  // are 115084800.
  EXPECT_TRUE(eventually([&] { return engine().commands().back() == "record 3996 4 0 115084800"; }));
}

TEST_F(ScriptedControl, StopFinishesTheTakeAndSavesWithinTheShutDownsWait) {
  start_sound();
  const fs::path folder = open_new(testing::song());
  model::Project edited = testing::song();
  edited.bpm = 140.0f;
  ASSERT_TRUE(ask(ask_set_project(audio(), edited)));
  ASSERT_TRUE(ask(ask_record(audio(), 0, 0, 0)));
  ASSERT_TRUE(eventually([&] { return engine().recording(); }));
  EXPECT_EQ(engine().record_input(std::vector<float>(9600, 0.25f)), 9600u);
  auto sent = ask_stop(audio());
  ASSERT_TRUE(sent);
  auto answer = sent->wait_for(std::chrono::seconds(4));
  // Three layers are checked: an answer within the time, a reply that succeeded, and a take inside
  // it.
  ASSERT_TRUE(answer && *answer && (*answer)->has_value());
  EXPECT_EQ((**answer)->frames, 9600u);
  EXPECT_FALSE(control.shared().running->load());
  // The file and the project are read as soon as the answer is in, so both must be complete by
  // then, the tempo edit included. The marker stays because the saved project has no region on the
  // take.
  auto channels = audiofile::read_take_file(folder / "Take 1.wav");
  ASSERT_TRUE(channels);
  EXPECT_EQ(channels->at(0).size(), 9600u);
  EXPECT_EQ(model::read_project(folder)->bpm, 140.0f);
  EXPECT_TRUE(fs::exists(folder / "Take 1.wav.recording"));
}

TEST_F(ScriptedControl, TheTunerFollowsTheSoundAndAFeedHandedBackIsFreedWithoutARequest) {
  start_sound();
  ASSERT_TRUE(ask(ask_tuner(audio(), true)));
  ASSERT_TRUE(ask(ask_tuner(audio(), false)));
  EXPECT_TRUE(eventually([&] { return engine().commands().size() >= 2; }));
  EXPECT_THAT(engine().take_commands(), ElementsAre("set_tuner_feed on", "set_tuner_feed off"));
  // The switched-off tuner's feed comes back; the thread frees it while idle,
  // which ends the tuner thread.
  EXPECT_TRUE(eventually([&] { return engine().returns_waiting() == 0; }, std::chrono::milliseconds(400)));
}

TEST_F(ScriptedControl, AnOpenTheEngineRefusesStillOpensTheProject) {
  start_sound();
  open_new(testing::song("A"));
  open_new(testing::song("B"));
  ASSERT_TRUE(eventually([&] { return engine().commands().size() >= 12; }));
  // Room for the halt's Stop alone: the engine refuses the project itself.
  engine().pause(true);
  for (std::size_t i = 0; i + 1 < engine::command_slots; ++i) ASSERT_TRUE(ask(ask_locate(audio(), 0)));
  auto opened = ask(ask_open_project(audio(), "A"));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->project.name, "A");
  EXPECT_EQ(ask(ask_project_folder(audio())).value(), control.library() / "A");
  EXPECT_TRUE(testing::memory_log().has(
      base::LogLevel::warn, "the project didn't reach the engine: the audio thread isn't taking commands"));
  engine().pause(false);
  // The command_slots - 1 locates and the halt's Stop fill the ring exactly. All of them must be
  // seen before the list is emptied, or leftovers would come before the clear_tracks expected
  // next.
  ASSERT_TRUE(eventually([&] { return engine().commands().size() >= 256; }));
  (void)engine().take_commands();
  // The next application starts over with a cleared engine.
  ASSERT_TRUE(ask(ask_set_project(audio(), testing::song("A"))));
  EXPECT_TRUE(eventually([&] { return !engine().commands().empty(); }));
  // The song hasn't changed since it was opened, so sending only differences would send nothing at
  // all.
  EXPECT_EQ(engine().commands().front(), "clear_tracks");
}

TEST_F(ScriptedControl, ImportedAudioAndBounces) {
  const fs::path folder = open_new(testing::song());
  auto other = ask(ask_add_audio(audio(), "/elsewhere", DecodedAudio{"Riff.wav", {{0.5f}}}));
  EXPECT_EQ(other.error(), "Another project opened while Riff.wav was read; it's in /elsewhere.");
  auto imported = ask(ask_add_audio(
      audio(), folder,
      DecodedAudio{"Riff.wav", {std::vector<float>(960, 0.25f), std::vector<float>(960, -0.5f)}}));
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->frames, 960u);
  EXPECT_EQ(imported->channels, 2u);
  // A peak covers 480 frames and takes the larger magnitude of the two channels, 0.5 from the -0.5
  // one.
  EXPECT_THAT(imported->peaks, ElementsAre(0.5f, 0.5f));
  EXPECT_EQ(ask(ask_bounce(audio(), false)).error(),
            "There's nothing to export: no track that's heard has a region on it.");
  model::Project project = testing::song();
  project.tracks.push_back(testing::audio_track("a1"));
  project.tracks[1].regions = {testing::region_on("r1", "Riff.wav", 100, 960, 100)};
  ASSERT_TRUE(ask(ask_set_project(audio(), project)));
  EXPECT_EQ(ask(ask_bounce(audio(), true)).error(), "Mark the cycle on the ruler first.");
  auto job = ask(ask_bounce(audio(), false));
  ASSERT_TRUE(job) << job.error();
  // Only the audio track has a region, hence one voice. The bounce ends where that region does, at
  // 100 + 960 = 1060.
  EXPECT_EQ(job->voices.size(), 1u);
  EXPECT_EQ(job->to, 1060);
  EXPECT_TRUE(job->tail);
}

TEST_F(ScriptedControl, ADeviceThatAsksToBeOpenedAgainIsOpenedWithTheSameChoice) {
  start_sound();
  const auto first = devices->engine();
  control.shared().status->restart_requested.store(true);
  // The next idle wake-up opens the sound again: a new engine, still running.
  EXPECT_TRUE(eventually([&] { return devices->engine() != first; }));
  EXPECT_TRUE(eventually([&] { return !control.shared().status->restart_requested.load(); }));
  EXPECT_TRUE(control.shared().running->load());
  ASSERT_TRUE(ask(ask_stop(audio())));
  // With the sound stopped, a late request opens nothing.
  const auto stopped = devices->engine();
  control.shared().status->restart_requested.store(true);
  // The halt makes the thread run once more with the flag up, so the checks below don't merely
  // come too early.
  ASSERT_TRUE(ask(ask_halt(audio())));
  EXPECT_EQ(devices->engine(), stopped);
  EXPECT_FALSE(control.shared().running->load());
}

TEST(AudioControl, ACrashEndsTheThreadAndLaterRequestsHearItStopped) {
  SoundDevices devices;
  devices.open_sound = [](const SoundConfig&,
                          const std::shared_ptr<engine::AudioStatus>&) -> base::Result<RunningSound> {
    throw std::runtime_error("the driver exploded");
  };
  testing::ControlThread control(std::move(devices));
  // The first request is being served when the thread dies and the second comes afterwards; both
  // must be answered instead of waiting forever.
  EXPECT_EQ(ask(ask_start(control.audio(), SoundConfig{})).error(), "the audio thread stopped");
  EXPECT_EQ(ask(ask_halt(control.audio())).error(), "the audio thread stopped");
  EXPECT_TRUE(testing::memory_log().has(base::LogLevel::error,
                                        "a crash on the audio control thread: the driver exploded"));
}

// The same fixture with halt waits so short that a test can outlast them.
class StuckWriterControl : public ScriptedControl {
 protected:
  StuckWriterControl()
      : ScriptedControl(HaltBounds{std::chrono::milliseconds(50), std::chrono::milliseconds(100)}) {}
};

TEST_F(StuckWriterControl, AHaltLeavesAWriterThatNeverEndsAndKeepsItsMarker) {
  start_sound();
  const fs::path folder = open_new(testing::song());
  devices->held->hold.store(true);
  ASSERT_TRUE(ask(ask_record(audio(), 0, 0, 0)));
  auto sent = ask_halt(audio());
  ASSERT_TRUE(sent);
  // Well past both bounds: a halt that never leaves the writer fails here
  // rather than hanging. The closed sound's engine then goes, handing its
  // ring to the hold, whose release ends the writer and so the wait.
  auto answer = sent->wait_for(std::chrono::seconds(5));
  if (!answer) {
    {
      // The lock ends with this inner block, so release is called without it.
      const std::lock_guard lock(devices->mutex);
      devices->last.reset();
    }
    devices->held->release();
  }
  ASSERT_TRUE(answer) << "the halt never left the writer";
  const auto& halted = *answer;
  ASSERT_FALSE(halted);
  // Giving up on the writer costs the sound as well: the halt answers with an error and the sound
  // is closed. The marker stays, since the take was never finished.
  EXPECT_EQ(halted.error(), writer_left_message);
  EXPECT_FALSE(control.shared().running->load());
  EXPECT_TRUE(fs::exists(folder / "Take 1.wav.recording"));
  devices->held->release();
}

TEST(CountIn, FromTheClickOrOneBarOfTheScore) {
  auto status = engine::make_audio_status();
  model::Project plain = testing::song();
  model::Project scored = testing::song();
  scored.score = testing::score_of(2, 2);
  model::Project waltz = testing::song();
  waltz.score = testing::score_of(3, 2);
  struct Case {
    const model::Project* project;
    std::uint32_t bars;
    CountIn expected;
  };
  // Without a score the count-in grows with the bars: 4 clicks over 115200 frames for one, 8 over
  // 230400 for two, and no clicks for zero, where beats is still 1. With a score the number asked
  // for makes no difference: one bar or two both give 4 clicks over 96000 frames. The pace differs
  // too, 24000 frames a click against 28800.
  const Case cases[] = {
      {&plain, 0, {0, 1, 0}},      {&plain, 1, {4, 4, 115200}}, {&plain, 2, {8, 4, 230400}},
      {&scored, 1, {4, 2, 96000}}, {&scored, 2, {4, 2, 96000}}, {&waltz, 1, {3, 3, 72000}},
  };
  for (const Case& c : cases) {
    auto counted = count_in(*status, *c.project, 0, c.bars);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->clicks, c.expected.clicks) << c.bars;
    EXPECT_EQ(counted->beats, c.expected.beats) << c.bars;
    EXPECT_EQ(counted->length, c.expected.length) << c.bars;
  }
}

}  // namespace
}  // namespace vantrel::app
