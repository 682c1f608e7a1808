/*
 * Calls the bridge's quick commands over HTTP: the score grid, presets, the click, the channel and
 * monitor switches, notes and about. Replies are compared with exact JSON, and for commands that
 * only set something the test reads the studio's shared atomics directly. Some state outlives a
 * single test: the log is one per process, so notes are counted from where they stood, and the
 * answers before the log starts are asked in a new process. The last test leaves the bridge out
 * and calls the folder opener itself.
 */
#include "commands/inline_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "app/app_fixtures.hpp"
#include "base/logging.hpp"
#include "studio_bridge.hpp"
#include "support/file_bytes.hpp"

namespace vantrel::commands {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The lines of the page's notes in the test program's one log, as
// "{LEVEL} window: {message}".
std::vector<std::string> note_lines() {
  std::vector<std::string> notes;
  // The log is shared with whatever else ran in this process, so callers should compare with an
  // earlier count, not expect an empty list.
  for (const auto& line : app::testing::memory_log().lines()) {
    if (line.target == "window")
      notes.push_back(std::string(base::log_level_name(line.level)) + " window: " + line.message);
  }
  return notes;
}

// At 48000 frames a second the first bar has beats of 24000 frames (120 bpm), so it ends at 4 x
// 24000 = 96000. The second has beats of 48000 (60 bpm) and ends at 96000 + 3 x 48000 = 240000,
// the grid's end. It has no number, which comes back as null.
constexpr std::string_view score_of_two_bars =
    R"({"score":{"title":"T","file":"Score.gp","part":0,"speed":100,)"
    R"("measures":[{"number":1,"beats":4,"beatType":4,"bpm":120},{"beats":3,"beatType":4,"bpm":60}]}})";

TEST(InlineCommands, AnswerOverTheBridge) {
  StudioBridge studio;
  auto& client = studio.start();
  struct Case {
    std::string command, args;
    long status;
    std::string reply;
  };
  // An empty body counts as no arguments, just like "{}". Command names are matched by case, so
  // "About" is a 404, while arguments that can't be read are a 422 naming the argument and the
  // command.
  const std::vector<Case> cases = {
      {"audio_extensions", "{}", 200,
       R"(["wav","wave","aif","aiff","flac","mp3","ogg","oga","m4a","mp4","aac"])"},
      {"audio_extensions", "", 200,
       R"(["wav","wave","aif","aiff","flac","mp3","ogg","oga","m4a","mp4","aac"])"},
      {"score_grid", std::string(score_of_two_bars), 200,
       R"({"bars":[{"start":0,"beats":[0,24000,48000,72000],"number":1,"scoreIndex":null,"reprise":false,)"
       R"("metre":[4,4],"bpm":120.0},{"start":96000,"beats":[96000,144000,192000],"number":null,)"
       R"("scoreIndex":null,"reprise":false,"metre":[3,4],"bpm":60.0}],"end":240000,"beat":48000.0,"metre":3})"},
      {"score_grid", R"({"score":[]})", 422,
       R"("invalid args `score` for command `score_grid`: invalid length 1, expected struct Score with 8 elements")"},
      {"score_grid", "{}", 422,
       R"("invalid args `score` for command `score_grid`: command score_grid missing required key score")"},
      {"delete_preset", R"({"id":7})", 422,
       R"("invalid args `id` for command `delete_preset`: invalid type: integer `7`, expected a string")"},
      {"About", "{}", 404, R"("Command About not found")"},
      {"score_grid", "[1]", 422, R"("the arguments of command score_grid aren't a JSON object")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    const auto reply = client.call(c.command, c.args);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
  }
  // A raw body where a command wants JSON arguments.
  const auto raw = client.call("delete_preset", "abc", "application/octet-stream");
  EXPECT_EQ(raw.status, 422);
  EXPECT_EQ(raw.body,
            R"("invalid args `id` for command `delete_preset`: command delete_preset expected a value for )"
            R"(key id but the IPC call used a bytes payload")");
}

// This score reads without error, so the refusal comes from the check after reading, and its
// message uses the score's title.
TEST(InlineCommands, ScoreGridRefusesAScoreThatFailsItsCheck) {
  StudioBridge studio;
  auto& client = studio.start();
  const auto reply = client.call(
      "score_grid", R"({"score":{"title":"T","file":"Score.gp","part":0,"speed":100,"measures":[]}})");
  EXPECT_EQ(reply.status, 422);
  EXPECT_EQ(reply.body, R"("T has no bars the app can play")");
}

TEST(InlineCommands, SavesListsAndDeletesUserPresets) {
  StudioBridge studio;
  auto& client = studio.start();
  const auto library = client.call("library");
  ASSERT_EQ(library.status, 200) << library.body;
  EXPECT_THAT(library.body, StartsWith("{"));

  // A preset that doesn't resolve writes nothing.
  const auto bad = client.call("save_preset", R"({"preset":{"id":"x","name":"Mine","family":"clean",)"
                                              R"("blocks":[{"type":"no such block"}]}})");
  EXPECT_EQ(bad.status, 422);
  // The folder itself must be absent, so the preset has to be checked before anything is created
  // on disk.
  EXPECT_FALSE(std::filesystem::exists(studio.root() / "data" / "app.vantrel.recorder" / "presets"));

  const auto saved = client.call("save_preset", R"({"preset":{"id":"x","name":"Mine","family":"clean",)"
                                                R"("blocks":[{"type":"amp"}]}})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_THAT(saved.body, HasSubstr(R"("user":true)"));
  // Skips the 6 characters that open the id member and takes what stands before the next quote.
  // The id comes from the reply because the test doesn't count on the "x" it sent being kept.
  const auto id_at = saved.body.find(R"("id":")") + 6;
  const std::string id = saved.body.substr(id_at, saved.body.find('"', id_at) - id_at);
  EXPECT_THAT(client.call("library").body, HasSubstr(id));

  // This id isn't one the test saved. The refusal shows that delete_preset doesn't accept every id
  // in use.
  const auto factory = client.call("delete_preset", R"({"id":"clean"})");
  EXPECT_EQ(factory.status, 422);
  EXPECT_EQ(client.call("delete_preset", R"({"id":")" + id + R"("})").body, "null");
  EXPECT_THAT(client.call("library").body, ::testing::Not(HasSubstr(id)));
}

// Out-of-range numbers are pulled to the nearest limit, but an argument of the wrong type or a
// missing one refuses the whole call.
TEST(InlineCommands, SetClickStoresLimitedValuesOnlyWhenEveryArgumentReads) {
  StudioBridge studio;
  auto& client = studio.start();
  engine::AudioStatus& status = *studio.audio().status;
  struct Case {
    std::string args;
    float volume, bpm;
    std::uint32_t beats;
  };
  // The limits seen here are 0 to 1 for volume, 20 to 400 for bpm and 1 to 16 for beats. 1e300 is
  // far beyond a float, so the limit has to be applied before the value is narrowed.
  const std::vector<Case> cases = {
      {R"({"on":false,"volume":1.5,"bpm":10,"beats":0})", 1.0f, 20.0f, 1},
      {R"({"on":false,"volume":-0.2,"bpm":500,"beats":17})", 0.0f, 400.0f, 16},
      {R"({"on":false,"volume":0.25,"bpm":1e300,"beats":16})", 0.25f, 400.0f, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Switched on before each call so that finding it off proves the call stored it.
    status.click_on.store(true);
    EXPECT_EQ(client.call("set_click", c.args).body, "null");
    EXPECT_FALSE(status.click_on.load());
    EXPECT_EQ(status.click_volume.load(), c.volume);
    EXPECT_EQ(status.bpm.load(), c.bpm);
    EXPECT_EQ(status.beats.load(), c.beats);
  }
  status.click_on.store(true);
  const auto fraction = client.call("set_click", R"({"on":false,"volume":0.5,"bpm":100,"beats":4.0})");
  EXPECT_EQ(
      fraction.body,
      R"("invalid args `beats` for command `set_click`: invalid type: floating point `4.0`, expected u32")");
  const auto missing = client.call("set_click", R"({"on":false,"bpm":100,"beats":4})");
  EXPECT_EQ(
      missing.body,
      R"("invalid args `volume` for command `set_click`: command set_click missing required key volume")");
  // Both refused calls asked for the click to be off. It is still on, so no value may be stored
  // until all the arguments have been read.
  EXPECT_TRUE(status.click_on.load());
}

TEST(InlineCommands, SetChannelMonitorAndCancelBounceStoreTheirFlags) {
  StudioBridge studio;
  auto& client = studio.start();
  app::Audio& audio = studio.audio();
  EXPECT_EQ(client.call("set_channel", R"({"channel":3})").body, "null");
  EXPECT_EQ(audio.status->input_channel.load(), 3u);
  EXPECT_EQ(client.call("set_channel", R"({"channel":-1})").status, 422);
  EXPECT_EQ(client.call("set_monitor", R"({"on":true})").body, "null");
  EXPECT_TRUE(audio.status->monitor.load());
  EXPECT_EQ(client.call("set_monitor", R"({"on":"yes"})").status, 422);

  // A cancel right after a bounce stays: the bounce cleared the flag as it was received.
  { auto no_audio_thread = std::move(studio.audio_requests()); }
  // The requests were moved out and dropped at the end of the block above, so no audio thread can
  // take up the bounce. The flag starts out true to show that receiving the call is enough to
  // clear it; clearing it later could wipe out a cancel sent in between.
  audio.cancel_export->store(true);
  client.call("bounce", R"({"path":"/nowhere","format":"wav","bits":16,"cycle":false})");
  EXPECT_FALSE(audio.cancel_export->load());
  EXPECT_EQ(client.call("cancel_bounce").body, "null");
  EXPECT_TRUE(audio.cancel_export->load());
}

TEST(InlineCommands, NotesAreOneLineEachAndARefusedNoteNeverReachesTheLog) {
  StudioBridge studio;
  auto& client = studio.start();
  // Counted first, so that the refused note is seen to add nothing and the new lines can be found
  // from this index on.
  const std::size_t before = note_lines().size();
  testing::HttpClient stranger(client.url(), "not the token");
  EXPECT_EQ(stranger.call("note", R"({"level":"warn","text":"forged"})").status, 401);
  EXPECT_EQ(note_lines().size(), before);

  EXPECT_EQ(client.call("note", R"({"level":"warn","text":"two\nlines\u0007"})").body, "null");
  EXPECT_EQ(client.call("note", R"({"level":"chatty","text":"hello"})").body, "null");
  EXPECT_EQ(client.call("note", R"({"level":"error"})").status, 422);
  const auto lines = note_lines();
  // Two of the three accepted clients' calls are logged: an unknown level is written as INFO,
  // while a note without text is refused and leaves no line.
  ASSERT_EQ(lines.size(), before + 2);
  EXPECT_EQ(lines[before].find('\n'), std::string::npos);
  // The line break arrives as a real one and is logged as a backslash and an n, so a note can't
  // make up a second log line.
  EXPECT_THAT(lines[before], StartsWith("WARN window: two\\nlines"));
  EXPECT_EQ(lines[before + 1], "INFO window: hello");
}

TEST(InlineCommands, AboutAndTheLogFolderBeforeTheLogStarted) {
  // The log starts once a process, so the answers before it are asked in a
  // new run of this program, whatever ran here before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The answer travels as the exit code, since checks that fail in the child process don't reach
  // this one. The inner braces matter: std::exit doesn't destroy local objects, so the studio and
  // its client have to be gone before it runs.
  EXPECT_EXIT(
      {
        bool answered = false;
        {
          StudioBridge studio;
          auto& client = studio.start();
          const auto about = client.call("about").body;
          const auto open = client.call("open_log_folder").body;
          answered = about == R"({"version":"0.1.0","logFolder":null,"bin":"the Trash"})" &&
                     open == R"("The log didn't start.")" && studio.desktop().launches().empty();
          if (!answered)
            std::fprintf(stderr, "about: %s\nopen_log_folder: %s\n", about.c_str(), open.c_str());
        }
        std::exit(answered ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(InlineCommands, OpenFolderNeedsAnExistingFolder) {
  vantrel::testing::TempFolder root;
  platform::TestDesktop desktop(root.path());
  EXPECT_EQ(open_folder(desktop, root.path() / "gone").error(),
            (root.path() / "gone").string() + " isn't there");
  vantrel::testing::write_file(root.path() / "file", "x");
  EXPECT_FALSE(open_folder(desktop, root.path() / "file"));
  ASSERT_TRUE(open_folder(desktop, root.path()));
  desktop.fail_launches_with(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(open_folder(desktop, root.path()).error(), "couldn't open the folder (error 2)");
  // One launch from four calls: the missing folder and the plain file were turned down before the
  // desktop was asked, and the launch made to fail isn't recorded.
  ASSERT_EQ(desktop.launches().size(), 1u);
  EXPECT_EQ(desktop.launches()[0].target, root.path().string());
}

}  // namespace
}  // namespace vantrel::commands
