/*
 * Checks which engine commands a project turns into. The fixture builds the control thread's state
 * without running the thread and keeps the far ends of the two engine rings, so apply_project runs
 * on the test's own thread and its commands are popped and compared as text. The state's mirror
 * holds what the engine was told, which is why a second application sends differences alone, and a
 * refused command makes the next one start from a cleared engine. The last test checks the
 * building of clips by itself, without the fixture.
 */
#include "app/apply_project.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/halt_take.hpp"
#include "app_fixtures.hpp"
#include "sound_doubles.hpp"

namespace vantrel::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Replaces the factory preset's blocks with two that are both on; the delay test below counts on
// each of them adding 4.32.
tone::Preset drive_and_amp() {
  tone::Preset preset = tone::factory_presets().presets.at(0);
  preset.blocks = {tone::BlockSpec{"drive", true, std::nullopt, {}},
                   tone::BlockSpec{"amp", true, std::nullopt, {}}};
  preset.knobs.clear();
  return preset;
}

// The thread's state with a sound whose engine is this test: what apply
// sends is read straight from the command ring.
class Applying : public ::testing::Test {
 protected:
  Applying() : thread(AudioThreadSetup{"/nowhere", make_audio_state().shared, {}, nullptr, {}}) {
    // Nothing pops this ring but the test, so commands stay in it until sent() is called, and it
    // can be filled on purpose.
    auto [command_producer, command_consumer] =
        base::make_spsc_ring<engine::EngineCommand>(engine::command_slots);
    auto [return_producer, return_consumer] =
        base::make_spsc_ring<engine::EngineReturn>(engine::return_slots);
    commands = std::move(command_consumer);
    returns = std::move(return_producer);
    thread.sound.emplace();
    thread.sound->engine = engine::EngineHandle(std::move(command_producer), std::move(return_consumer));
    thread.folder = "/nowhere/Song";
  }
  // Pops what a test left in the ring, so that those payloads are freed too.
  ~Applying() override { (void)sent(); }

  // Answers everything waiting in the ring, commands from before this call included; a test that
  // filled the ring has to drain it with sent() first.
  std::vector<std::string> apply(const model::Project& project) {
    thread.project = project;
    auto latency = apply_project(thread);
    EXPECT_TRUE(latency) << latency.error();
    return sent();
  }

  // Pops until the ring is empty. The text of a command is made before its payload is freed.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    engine::EngineCommand command;
    while (commands.try_pop(command)) {
      out.push_back(testing::describe(command));
      engine::free_payload(command);
    }
    return out;
  }

  AudioThread thread;
  base::RingConsumer<engine::EngineCommand> commands;
  base::RingProducer<engine::EngineReturn> returns;
};

model::Project three_tracks() {
  model::Project project = testing::song();
  project.tracks = {testing::guitar_track("g1"), testing::guitar_track("g2"), testing::audio_track("a1")};
  return project;
}

// Engine tracks are numbered from 1 in project order. The selected guitar track g1 also supplies
// the input chain.
TEST_F(Applying, SendsEverythingOnceThenNothing) {
  model::Project project = three_tracks();
  EXPECT_THAT(apply(project), ElementsAre("set_click_grid 0", "add_track 1 0", "add_track 2 0",
                                          "add_track 3 0", "set_input_chain", "select_track 1"));
  EXPECT_THAT(apply(project), IsEmpty());
}

TEST_F(Applying, SendsOnlyTheEditsCommands) {
  struct Case {
    const char* edit;
    void (*change)(model::Project&);
    std::vector<std::string> expected;
  };
  // The tracks g1, g2 and a1 have the numbers 1 to 3, and g1 is selected. Turning g1's level
  // therefore changes two running chains, its own and the input's, while g2's lost block changes
  // the shape and needs a whole new chain. Soloing g1 sends new mixes for the other two; muting it
  // as well sends one for itself too. A track whose kind changes is removed and added again under
  // the next unused number, 4.
  const Case cases[] = {
      {"level turned",
       [](model::Project& p) { p.tracks[0].preset->level += 1.0f; },
       {"change_track_chain 1", "change_input_chain"}},
      {"block removed",
       [](model::Project& p) {
         p.tracks[1].preset->knobs.clear();
         p.tracks[1].preset->blocks.pop_back();
       },
       {"set_track_chain 2"}},
      {"soloed",
       [](model::Project& p) { p.tracks[0].solo = true; },
       {"set_track_mix 2 1 0 false", "set_track_mix 3 1 0 false"}},
      {"soloed and muted",
       [](model::Project& p) { p.tracks[0].solo = p.tracks[0].mute = true; },
       {"set_track_mix 1 1 0 false", "set_track_mix 2 1 0 false", "set_track_mix 3 1 0 false"}},
      {"kind changed",
       [](model::Project& p) {
         p.tracks[1].kind = model::Kind::audio;
         p.tracks[1].preset.reset();
       },
       {"remove_track 2", "add_track 4 0"}},
      {"selected track deleted",
       [](model::Project& p) {
         p.tracks.erase(p.tracks.begin());
         p.selected = "";
       },
       {"remove_track 1", "select_track none"}},
      {"audio track selected", [](model::Project& p) { p.selected = "a1"; }, {"select_track none"}},
      {"region added",
       [](model::Project& p) { p.tracks[2].regions = {testing::region_on("r1", "Take 1.wav", 0, 10, 0)}; },
       {"set_track_clips 3 1"}},
      {"score added", [](model::Project& p) { p.score = testing::score_of(4, 1); }, {"set_click_grid 4"}},
  };
  for (const Case& c : cases) {
    // A fresh mirror makes the first apply send the whole project and number the tracks from 1
    // again, so one case doesn't affect the next.
    thread.mirror = EngineMirror{};
    // The region case needs this audio loaded, because a region whose take isn't loaded gives no
    // clip.
    thread.take_audio["Take 1.wav"] = share_channels({std::vector<float>(10, 0.5f)});
    model::Project project = three_tracks();
    (void)apply(project);
    c.change(project);
    EXPECT_EQ(apply(project), c.expected) << c.edit;
  }
}

TEST_F(Applying, TheMonitoredChainsDelayAndTheSettingsArriveWithoutSound) {
  // With no sound there is no engine to send to, yet the status values and the delay are still
  // worked out.
  thread.sound.reset();
  model::Project project = testing::song();
  project.tracks[0].preset = drive_and_amp();
  // Values out of range are held at the limit: 401 arrives as 400, and 0 beats as 1.
  project.bpm = 401.0f;
  project.beats = 0;
  project.cycle = {true, 10, 20000};
  thread.project = project;
  EXPECT_FLOAT_EQ(apply_project(thread).value(), 8.64f);
  EXPECT_EQ(thread.shared.status->bpm.load(), 400.0f);
  EXPECT_EQ(thread.shared.status->beats.load(), 1u);
  EXPECT_TRUE(thread.shared.status->cycle_on.load());
  EXPECT_EQ(thread.shared.status->cycle_to.load(), 20000);
  // A block that is off adds no delay, so 8.64 falls to 4.32; with no track selected the delay is
  // 0.
  thread.project->tracks[0].preset->blocks[0].on = false;
  EXPECT_FLOAT_EQ(apply_project(thread).value(), 4.32f);
  thread.project->selected = "";
  EXPECT_EQ(apply_project(thread).value(), 0.0f);
}

TEST_F(Applying, APresetThatDoesntResolveChangesNothing) {
  model::Project project = testing::song();
  project.tracks[0].preset->blocks.push_back(tone::BlockSpec{"theremin", true, std::nullopt, {}});
  thread.project = project;
  auto applied = apply_project(thread);
  ASSERT_FALSE(applied);
  // rfind from position 0 can match only at the start, so this tests that the error begins with
  // the track's name.
  EXPECT_EQ(applied.error().rfind("Guitar g1: ", 0), 0u);
  EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(Applying, AFullRingMakesTheNextApplyStartOver) {
  // Once command_slots locates are waiting, the first command of the apply below finds no slot.
  for (std::size_t i = 0; i < engine::command_slots; ++i) {
    ASSERT_TRUE(engine::send_engine_command(*thread.engine(), engine::EngineCommand::locate(0)));
  }
  thread.project = three_tracks();
  auto applied = apply_project(thread);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "the audio thread isn't taking commands");
  EXPECT_TRUE(thread.mirror.needs_clear);
  (void)sent();
  // After a refusal the mirror can't be relied on, so the tracks are cleared and everything is
  // sent again, numbered from 1.
  EXPECT_THAT(apply(three_tracks()),
              ElementsAre("clear_tracks", "set_click_grid 0", "add_track 1 0", "add_track 2 0",
                          "add_track 3 0", "set_input_chain", "select_track 1"));
}

TEST(Clips, TakeTheHeardTakeAndHoldTheFades) {
  std::map<std::string, TakeAudio> loaded;
  loaded["a.wav"] = share_channels({std::vector<float>(100, 0.1f)});
  loaded["b.wav"] = share_channels({std::vector<float>(100, 0.2f), std::vector<float>(100, 0.3f)});
  model::Region past_end = testing::region_on("r1", "a.wav", 10, 50, 5);
  past_end.takes.push_back(model::Take{"b.wav", 7, std::nullopt});
  // Index 9 is past the two takes, so the last one, b.wav, is heard. The fade-in of 80 is held to
  // the region's 50 frames, which leaves 50 - 50 = 0 for the fade-out of 20.
  past_end.take = 9;
  past_end.fadeIn = 80;
  past_end.fadeOut = 20;
  model::Region not_loaded = testing::region_on("r2", "c.wav", 0, 10, 0);
  model::Region no_takes = testing::region_on("r3", "a.wav", 0, 10, 0);
  no_takes.takes.clear();
  // One region of the three gives a clip: c.wav isn't loaded, and r3 has no take.
  auto clips = clips_of_regions(std::vector<model::Region>{past_end, not_loaded, no_takes}, loaded);
  ASSERT_EQ(clips->size(), 1u);
  const engine::Clip& clip = clips->at(0);
  EXPECT_EQ(clip.samples, loaded["b.wav"].left);
  EXPECT_EQ(clip.right_samples, loaded["b.wav"].right);
  EXPECT_EQ(clip.offset, 7);
  EXPECT_EQ(clip.fade_in, 50);
  EXPECT_EQ(clip.fade_out, 0);
}

}  // namespace
}  // namespace vantrel::app
