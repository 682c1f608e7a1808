/*
 * Checks how paths become text for the page, first by calling the conversion functions and the
 * JSON writers directly, then through the commands of a running bridge. The second test puts the
 * library in a folder whose name holds a byte that isn't UTF-8, runs the commands in order over
 * one client, and uses text_in to pick out of each reply the text to compare.
 */
#include "commands/path_text.hpp"

#include <gtest/gtest.h>

#include "base/json_reader.hpp"
#include "commands/audio_replies_json.hpp"
#include "commands/replies.hpp"
#include "project_studio.hpp"

namespace vantrel::commands {
namespace {

TEST(PathText, RefusesANulByteAndShowsOtherBytesAsUtf8) {
  // The explicit length 3 keeps the NUL inside the string; built from the literal alone it would
  // end after the "a" and hold nothing to refuse.
  EXPECT_EQ(path_from_text(std::string("a\0b", 3)).error(), nul_in_path_message);
  EXPECT_EQ(*path_from_text("/tmp/Übung"), std::filesystem::path("/tmp/Übung"));
  // Each stray byte gets a U+FFFD of its own (EF BF BD), so two bytes become six.
  EXPECT_EQ(display_path("/music/take\xff\xfe.wav"), "/music/take\xEF\xBF\xBD\xEF\xBF\xBD.wav");
  // Shown that way, a name that isn't UTF-8 is still well-formed JSON text.
  About about{"0.1.0", display_path("/logs/\xc3"), std::string(app::trash_name)};
  EXPECT_EQ(about_json(about), R"({"version":"0.1.0","logFolder":"/logs/)"
                               "\xEF\xBF\xBD"
                               R"(","bin":"the Trash"})");
  audiofile::ExportResult exported;
  exported.path = "/m/Mix\xff.wav";
  EXPECT_EQ(export_result_json(exported), R"({"path":"/m/Mix)"
                                          "\xEF\xBF\xBD"
                                          R"(.wav","frames":0,"peakDb":-120.0,"clipped":0})");
}

// The text of a reply that parses as JSON: a string member of an object, or
// the string itself (a rejection).
std::string text_in(const std::string& body, std::string_view key) {
  const auto parsed = base::json::parse(body);
  // Failures come back as text too, so the caller's comparison fails and prints the reason.
  if (!parsed) return "not JSON: " + parsed.error();
  if (key.empty()) return parsed->is_string() ? parsed->text() : "not a string";
  for (const auto& m : parsed->members()) {
    if (m.key == key) return m.value.text();
  }
  return "no " + std::string(key);
}

TEST(PathText, AHomeThatIsntUtf8ReachesThePageAsJsonText) {
  vantrel::testing::TempFolder root;
  const auto library = root.path() / "home\xff" / "Music" / "Vantrel";
  ProjectStudio project(library);
  auto& client = project.client();
  std::filesystem::create_directories(library / "Broken" / "project.json");
  struct Case {
    std::string command, args, key, text;
  };
  // The order counts: new_project makes the Song project that the next two cases rely on. An empty
  // key marks a rejection, whose body is a bare JSON string.
  const std::vector<Case> cases = {
      {"new_project", R"({"project":{"name":"Song","bpm":120,"beats":4,"tracks":[]}})", "folder",
       display_path(library / "Song")},
      {"open_project", R"({"name":"Song"})", "folder", display_path(library / "Song")},
      {"bounce_setup", "{}", "folder", display_path(library / "Song" / "Exports")},
      {"open_project", R"({"name":"Broken"})", "",
       "couldn't open " + display_path(library / "Broken" / "project.json") + ": Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    EXPECT_EQ(text_in(client.call(c.command, c.args).body, c.key), c.text);
  }
}

}  // namespace
}  // namespace vantrel::commands
