#include "commands/inline_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "studio_bridge.hpp"
#include "support/file_bytes.hpp"

namespace vantrel::commands {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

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
  EXPECT_FALSE(std::filesystem::exists(studio.root() / "data" / "app.vantrel.recorder" / "presets"));

  const auto saved = client.call("save_preset", R"({"preset":{"id":"x","name":"Mine","family":"clean",)"
                                                R"("blocks":[{"type":"amp"}]}})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_THAT(saved.body, HasSubstr(R"("user":true)"));
  const auto id_at = saved.body.find(R"("id":")") + 6;
  const std::string id = saved.body.substr(id_at, saved.body.find('"', id_at) - id_at);
  EXPECT_THAT(client.call("library").body, HasSubstr(id));

  const auto factory = client.call("delete_preset", R"({"id":"clean"})");
  EXPECT_EQ(factory.status, 422);
  EXPECT_EQ(client.call("delete_preset", R"({"id":")" + id + R"("})").body, "null");
  EXPECT_THAT(client.call("library").body, ::testing::Not(HasSubstr(id)));
}

}  // namespace
}  // namespace vantrel::commands
