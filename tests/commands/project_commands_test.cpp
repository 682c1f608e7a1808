/*
 * Checks the project commands in both directions: arguments must become the right request on the
 * audio channel, and the answer must become the right JSON. A ServedRequests takes the channel's
 * receiving end, notes each request as a line and gives fixed answers, so no project is opened on
 * disk. After a call the test compares the HTTP reply and takes the noted lines; an empty list
 * shows that a command was refused before it sent anything.
 */
#include "commands/project_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "served_requests.hpp"
#include "studio_bridge.hpp"

namespace vantrel::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view project_object = R"({"name":"Riffs","bpm":120,"beats":4,"tracks":[]})";
// A project with its fields by position: version, name, bpm, beats, the cycle as on, from and to,
// then the tracks. The selected field, last in the written form, is left out.
constexpr std::string_view project_array = R"([1,"Riffs",120,4,[false,0,0],[{"id":"t1","name":"Gtr"}]])";

TEST(ProjectCommands, SendTheirRequestsAndWriteTheAnswers) {
  StudioBridge studio;
  // Takes the channel before any command runs. Declared after studio, it is destroyed first, so
  // its thread is joined while the bridge still exists.
  ServedRequests served(std::move(studio.audio_requests()));
  auto& client = studio.start();
  struct Case {
    std::string command, args;
    long status;
    std::string reply;
    std::string sent;
  };
  const std::string opened_tail =
      R"(,"takes":{},"missing":[],"folder":"/music/Riffs","peakFrames":480,"recovered":[],)"
      R"("unused":{"files":0,"bytes":0,"bin":"the Trash"}})";
  const std::vector<Case> cases = {
      {"projects", "{}", 200,
       R"([{"name":"Song 2","modified":1700000000123},{"name":"Song 1","modified":5}])", "projects"},
      {"open_project", R"({"name":"Riffs"})", 200,
       R"({"project":{"version":1,"name":"Riffs","bpm":0.0,"beats":0,"cycle":{"on":false,"from":0,"to":0},)"
       R"("tracks":[],"selected":""})" +
           opened_tail,
       "open_project Riffs"},
      {"new_project", "{\"project\":" + std::string(project_object) + "}", 200,
       R"({"project":{"version":1,"name":"Riffs","bpm":120.0,"beats":4,"cycle":{"on":false,"from":0,"to":0},)"
       R"("tracks":[],"selected":""})" +
           opened_tail,
       "new_project Riffs 0"},
      {"rename_project", R"({"name":"  Riffs 2 "})", 200, R"("Riffs 2")", "rename_project   Riffs 2 "},
      {"set_project", "{\"project\":" + std::string(project_array) + "}", 200,
       R"({"latencyMs":0.0,"saveError":null})", "set_project Riffs 1"},
      {"clean_up", "{}", 200,
       R"({"files":2,"bytes":1000,"failed":["Take 3.wav: it is in use"],)"
       R"("unused":{"files":0,"bytes":0,"bin":"the Trash"}})",
       "clean_up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    const auto reply = client.call(c.command, c.args);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
    // Taking the lines also empties them, so each row sees only its own request.
    EXPECT_THAT(served.take_lines(), ElementsAre(c.sent));
  }
}

TEST(ProjectCommands, RefuseBadArgumentsAndWaitForAMeasurement) {
  StudioBridge studio;
  ServedRequests served(std::move(studio.audio_requests()));
  auto& client = studio.start();
  struct Case {
    std::string command, args;
    std::string reply;
  };
  const std::vector<Case> refused = {
      {"open_project", "{}",
       R"("invalid args `name` for command `open_project`: command open_project missing required key name")"},
      {"rename_project", R"({"name":null})",
       R"("invalid args `name` for command `rename_project`: invalid type: null, expected a string")"},
      {"new_project", R"({"project":{"name":"p","bpm":120,"beats":4}})",
       R"("invalid args `project` for command `new_project`: missing field `tracks`")"},
      {"set_project", R"({"project":5})",
       R"("invalid args `project` for command `set_project`: invalid type: integer `5`, expected struct Project")"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.command);
    const auto reply = client.call(c.command, c.args);
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.body, c.reply);
  }
  EXPECT_THAT(served.take_lines(), IsEmpty());

  // Raised by hand, as no sound runs here. Opening and creating a project must wait for it;
  // listing, renaming, setting and cleaning up go through, which makes the four lines counted
  // below.
  studio.audio().measuring->store(true);
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"open_project", R"({"name":"Riffs"})"},
           {"new_project", "{\"project\":" + std::string(project_object) + "}"}}) {
    const auto reply = client.call(command, args);
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.body, R"("Wait for the measurement to finish.")");
  }
  EXPECT_THAT(served.take_lines(), IsEmpty());
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"projects", "{}"},
           {"rename_project", R"({"name":"B"})"},
           {"set_project", "{\"project\":" + std::string(project_object) + "}"},
           {"clean_up", "{}"}}) {
    EXPECT_EQ(client.call(command, args).status, 200) << command;
  }
  EXPECT_EQ(served.take_lines().size(), 4u);

  served.refuse_with("Stop recording first.");
  EXPECT_EQ(client.call("rename_project", R"({"name":"C"})").body, R"("Stop recording first.")");
}

}  // namespace
}  // namespace vantrel::commands
