/*
 * Lays out take files, pending markers and a project in a temporary folder, then checks what
 * opening that project reports. The fixture's open() saves the project before load_project_takes
 * reads the folder, so a test has to put its files in place first. Results come back in two
 * places: the OpenedProject holds recovered takes, missing names and counts, while the AudioThread
 * keeps the names of unconfirmed and unused files. The clean-up test sends its requests through a
 * ControlThread instead, because it depends on what the thread remembers between them.
 */
#include "app/project_takes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "app/project_save.hpp"
#include "app_fixtures.hpp"
#include "audiofile/take_file.hpp"
#include "audiofile/take_markers.hpp"
#include "model/project_file.hpp"
#include "sound_doubles.hpp"
#include "support/file_bytes.hpp"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using testing::ask;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A take as a writer cut off leaves it: a header that says nothing yet.
void write_cut_off_take(const fs::path& path, std::size_t frames, float value) {
  // One channel and a frame count of 0, so a reader has to work out the length from the bytes that
  // follow: 960 frames add 960 * 4 = 3840 bytes.
  const auto header = audiofile::take_header(1, 0);
  std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
  for (std::size_t i = 0; i < frames; ++i) bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
  vantrel::testing::write_file(path, bytes);
}

class OpeningTakes : public ::testing::Test {
 protected:
  OpeningTakes()
      : thread(AudioThreadSetup{library.path(), make_audio_state().shared, {}, nullptr, {}}),
        folder(library / "Song") {
    testing::memory_log();
    fs::create_directories(folder);
  }

  // Saves the project, then passes the names of its takes as already on disk, which is how loading
  // can tell a saved take from one that still needs its marker. The save is checked with EXPECT
  // because ASSERT can't be used in a function that returns a value.
  base::Result<OpenedProject> open(const model::Project& project) {
    EXPECT_TRUE(model::save_project(folder, project));
    const audiofile::FlushedSave on_disk{project_take_names(project)};
    return load_project_takes(thread, folder, project, &on_disk);
  }

  // Members are built in this order: the thread takes its path from library, so library must stay
  // declared above it.
  vantrel::testing::TempFolder library;
  AudioThread thread;
  fs::path folder;
};

TEST_F(OpeningTakes, AMarkedTakeNoRegionNamesComesBack) {
  write_cut_off_take(folder / "Take 2.wav", 960, 0.5f);
  // The take's origin is the first number less the second: 1000 - 100 = 900.
  ASSERT_TRUE(audiofile::write_pending_marker(folder / "Take 2.wav", {"g1", 1000, 100, std::nullopt}));
  auto opened = open(testing::song());
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_EQ(opened->recovered.size(), 1u);
  const RecordedTake& take = opened->recovered[0];
  EXPECT_EQ(take.track, "g1");
  EXPECT_EQ(take.file, "Take 2.wav");
  EXPECT_EQ(take.frames, 960u);
  EXPECT_THAT(take.origins, ElementsAre(900));
  EXPECT_EQ(take.start, 900);
  EXPECT_EQ(take.length, 960);
  // One peak for each 480 frames, so 960 frames give two.
  EXPECT_THAT(take.peaks, ElementsAre(0.5f, 0.5f));
  EXPECT_EQ(opened->unused.files, 0u);
  EXPECT_EQ(opened->takes.at("Take 2.wav").frames, 960u);
  // Bringing a take back doesn't save it. The marker stays and the thread lists the take as
  // unconfirmed, so it can be brought back again if no save names it.
  EXPECT_TRUE(fs::exists(folder / "Take 2.wav.recording"));
  EXPECT_THAT(thread.unconfirmed_takes, ElementsAre("Take 2.wav"));
}

// Three takes whose markers must all go, for different reasons: Take 1 is named by a saved region,
// Take 3 has no header to read, and Take 4 ends before the timeline begins.
TEST_F(OpeningTakes, MarkersOfSavedTakesAndOfTakesThatCantComeBackGo) {
  write_cut_off_take(folder / "Take 1.wav", 480, 0.25f);
  ASSERT_TRUE(audiofile::write_pending_marker(folder / "Take 1.wav", {"g1", 0, 0, std::nullopt}));
  vantrel::testing::write_file(folder / "Take 3.wav", "");
  ASSERT_TRUE(audiofile::write_pending_marker(folder / "Take 3.wav", {"g1", 0, 0, std::nullopt}));
  write_cut_off_take(folder / "Take 4.wav", 100, 0.1f);
  // The origin is 0 - 10000 and the take is 100 frames long, so it ends at -9900. With nothing at
  // or after frame 0, the audio file goes along with its marker.
  ASSERT_TRUE(audiofile::write_pending_marker(folder / "Take 4.wav", {"g1", 0, 10000, std::nullopt}));
  model::Project project = testing::song();
  project.tracks[0].regions = {testing::region_on("r1", "Take 1.wav", 0, 480, 0)};
  auto opened = open(project);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_THAT(opened->recovered, IsEmpty());
  EXPECT_FALSE(fs::exists(folder / "Take 1.wav.recording"));
  EXPECT_FALSE(fs::exists(folder / "Take 3.wav.recording"));
  // A file that can't be read is kept and counted as unused, so the user decides what happens to
  // it.
  EXPECT_TRUE(fs::exists(folder / "Take 3.wav"));
  EXPECT_FALSE(fs::exists(folder / "Take 4.wav"));
  EXPECT_FALSE(fs::exists(folder / "Take 4.wav.recording"));
  bool warned = false;
  for (const auto& line : testing::memory_log().lines()) {
    warned |= line.level == base::LogLevel::warn &&
              line.message.starts_with("a take cut off couldn't be brought back: ") &&
              line.message.find("Take 3.wav") != std::string::npos;
  }
  EXPECT_TRUE(warned);
  ASSERT_EQ(opened->unused.files, 1u);
  EXPECT_EQ(thread.unused_files[0].name, "Take 3.wav");
}

TEST_F(OpeningTakes, ListsMissingAndUnusedFiles) {
  ASSERT_TRUE(audiofile::save_wav_file(folder / "Old riff.wav",
                                       std::vector<std::vector<float>>{std::vector<float>(10)}));
  // Neither of these may be counted: one isn't a WAV file, and the other is a folder with a WAV
  // file's name.
  vantrel::testing::write_file(folder / "notes.txt", "x");
  fs::create_directories(folder / "Folder.wav");
  model::Project project = testing::song();
  project.tracks[0].regions = {testing::region_on("r1", "Take 9.wav", 0, 480, 0)};
  auto opened = open(project);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_THAT(opened->missing, ElementsAre("Take 9.wav"));
  // A missing take still gets an entry, with no frames and no peaks, so a lookup by the region's
  // file name finds something.
  EXPECT_EQ(opened->takes.at("Take 9.wav"), (TakePeaks{0, {}, 1}));
  // The size is the whole file: a 58-byte header and 10 samples of 4 bytes.
  EXPECT_EQ(opened->unused, (UnusedTakes{1, 58 + 40, std::string(trash_name)}));
  EXPECT_EQ(opened->peak_frames, 480u);
  EXPECT_EQ(opened->folder, folder.string());
}

// Unused files are listed when a project opens, so both takes are written before the project is
// opened again. Using Take 2 afterwards must take it out of the clean-up.
TEST(CleanUp, MovesUnusedTakesToTheTrashAndKeepsWhatStayed) {
  auto devices = std::make_shared<testing::ScriptedDevices>();
  testing::ControlThread control(testing::scripted_devices(devices));
  const fs::path folder = control.library() / "Song";
  ASSERT_TRUE(ask(ask_new_project(control.audio(), testing::song())));
  ASSERT_TRUE(audiofile::save_wav_file(folder / "Take 1.wav",
                                       std::vector<std::vector<float>>{std::vector<float>(10)}));
  ASSERT_TRUE(audiofile::save_wav_file(folder / "Take 2.wav",
                                       std::vector<std::vector<float>>{std::vector<float>(20)}));
  ASSERT_TRUE(ask(ask_open_project(control.audio(), "Song")));
  // A region placed on a file that was unused at open keeps it.
  model::Project project = testing::song();
  project.tracks[0].regions = {testing::region_on("r1", "Take 2.wav", 0, 20, 0)};
  ASSERT_TRUE(ask(ask_set_project(control.audio(), project)));
  // A file that can't be moved doesn't fail the request. It is named in failed with its reason and
  // stays unused, so the next clean-up tries it again.
  control.desktop().fail_trash_with(std::make_error_code(std::errc::device_or_resource_busy));
  auto refused = ask(ask_clean_up(control.audio()));
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->files, 0u);
  ASSERT_EQ(refused->failed.size(), 1u);
  EXPECT_EQ(refused->failed[0].rfind("Take 1.wav: ", 0), 0u);
  EXPECT_EQ(refused->unused.files, 1u);
  control.desktop().fail_trash_with({});
  auto cleaned = ask(ask_clean_up(control.audio()));
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(cleaned->files, 1u);
  // Take 1 alone, 98 bytes; Take 2 would have added 138.
  EXPECT_EQ(cleaned->bytes, 58u + 40);
  EXPECT_THAT(cleaned->failed, IsEmpty());
  EXPECT_EQ(cleaned->unused, (UnusedTakes{0, 0, std::string(trash_name)}));
  EXPECT_FALSE(fs::exists(folder / "Take 1.wav"));
  EXPECT_TRUE(fs::exists(folder / "Take 2.wav"));
}

}  // namespace
}  // namespace vantrel::app
