/*
 * Drives serve and save_tick directly on the test's own thread, with no control loop running, to
 * pin down how a failed save is logged and reported. Saves are made to fail by changing the
 * project's folder on disk. The results are read from the thread's dirty flag and save_error, from
 * the replies and from the log kept in memory.
 */
#include "app/project_save.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/audio_control.hpp"
#include "app_fixtures.hpp"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;

// The thread's state with the project "Song" open and no sound.
class Saving : public ::testing::Test {
 protected:
  // The folder is made before the thread points at it, so a save has somewhere to go until a test
  // removes it.
  Saving() : thread(AudioThreadSetup{root.path(), make_audio_state().shared, {}, nullptr, {}}) {
    testing::memory_log();
    fs::create_directories(folder);
    thread.folder = folder;
    thread.project = testing::song();
  }

  // Serves one set_project request as the control loop does, and answers it.
  Reply<ProjectApplied> set_project(model::Project document) {
    AudioParts parts = make_audio_state();
    // The request is queued first, taken out with a deadline of now, and served before the wait.
    // With everything on one thread, waiting any earlier would block with nobody left to answer.
    auto reply = ask_set_project(*parts.audio, std::move(document));
    std::optional<AudioCommand> command;
    if (!reply || parts.requests.receive_until(Clock::now(), command) != Received::value) {
      return base::fail("not sent");
    }
    serve(thread, std::move(*command));
    return wait_audio_answer(std::move(reply));
  }

  // Declared first because folder and thread are initialized from it; it is also destroyed after
  // them.
  vantrel::testing::TempFolder root;
  const fs::path folder = root / "Song";
  AudioThread thread;
};

std::size_t warnings_saying(const std::string& text) {
  std::size_t count = 0;
  for (const testing::LoggedLine& line : testing::memory_log().lines()) {
    if (line.level == base::LogLevel::warn && line.message == "the project didn't save: " + text) ++count;
  }
  return count;
}

TEST_F(Saving, AFailedSaveIsLoggedOnceForEachTextUntilASaveSucceeds) {
  const std::string gone =
      fmt::format("couldn't write {}: No such file or directory", (folder / "project.json.saving").string());
  const std::string in_the_way = "couldn't save the project: Is a directory";
  using Shape = void (*)(const fs::path&);
  const Shape remove_folder = [](const fs::path& f) { fs::remove_all(f); };
  // Makes project.json itself a folder, so the error comes from putting the file in place, not
  // from writing the .saving file.
  const Shape block_the_file = [](const fs::path& f) { fs::create_directories(f / "project.json" / "x"); };
  const Shape make_folder = [](const fs::path& f) { fs::create_directories(f); };
  struct Step {
    const char* what;
    Shape shape;
    std::optional<std::string> error;
    std::size_t newly_logged;
  };
  // The steps build on each other. The fourth logs nothing although another error came in between,
  // because its text was already logged in the first; the save in the fifth clears that memory, so
  // the sixth logs it again.
  const Step steps[] = {
      {"the folder gone", remove_folder, gone, 1},
      {"still gone", remove_folder, gone, 0},
      {"a folder where the file goes", block_the_file, in_the_way, 1},
      {"gone again, said already", remove_folder, gone, 0},
      {"saved", make_folder, std::nullopt, 0},
      {"gone after a save", remove_folder, gone, 1},
  };
  for (const Step& step : steps) {
    step.shape(folder);
    const std::string text = step.error.value_or("");
    // The log keeps growing over the steps, so the difference is what counts.
    const std::size_t before = warnings_saying(text);
    thread.dirty = true;
    save_tick(thread, true);
    EXPECT_EQ(thread.save_error, step.error) << step.what;
    EXPECT_EQ(warnings_saying(text) - before, step.newly_logged) << step.what;
  }
}

TEST_F(Saving, OnlyADocumentThatDiffersChangesTheProject) {
  model::Project faster = testing::song();
  faster.bpm = 120.0f;
  struct Case {
    const char* what;
    model::Project document;
    bool dirty;
  };
  // The order matters: the third document equals the project that the second case left behind, so
  // it is no change.
  const Case cases[] = {
      {"the document as it is", testing::song(), false},
      {"another tempo", faster, true},
      {"that document again", faster, false},
  };
  for (const Case& c : cases) {
    thread.dirty = false;
    ASSERT_TRUE(set_project(c.document)) << c.what;
    EXPECT_EQ(thread.dirty, c.dirty) << c.what;
  }
}

TEST_F(Saving, SetProjectAnswersTheSaveErrorAsItWasBeforeItsOwnSave) {
  fs::remove_all(folder);
  thread.last_save = {};  // a save is due at once
  model::Project edited = testing::song();
  edited.bpm = 90.0f;
  auto first = set_project(edited);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->save_error, std::nullopt) << "the edit's own save went first";
  save_tick(thread, false);
  ASSERT_TRUE(thread.save_error);
  // The same document is sent again, so the error in this reply comes from the earlier save_tick
  // and not from a new edit.
  auto next = set_project(edited);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->save_error, thread.save_error);
}

}  // namespace
}  // namespace vantrel::app
