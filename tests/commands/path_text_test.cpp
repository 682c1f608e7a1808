#include "commands/path_text.hpp"

#include <gtest/gtest.h>

#include "commands/replies.hpp"

namespace vantrel::commands {
namespace {

TEST(PathText, RefusesANulByteAndShowsOtherBytesAsUtf8) {
  EXPECT_EQ(path_from_text(std::string("a\0b", 3)).error(), nul_in_path_message);
  EXPECT_EQ(*path_from_text("/tmp/Übung"), std::filesystem::path("/tmp/Übung"));
  EXPECT_EQ(display_path("/music/take\xff\xfe.wav"), "/music/take\xEF\xBF\xBD\xEF\xBF\xBD.wav");
  // Shown that way, a name that isn't UTF-8 is still well-formed JSON text.
  About about{"0.1.0", display_path("/logs/\xc3"), std::string(app::trash_name)};
  EXPECT_EQ(about_json(about), R"({"version":"0.1.0","logFolder":"/logs/)"
                               "\xEF\xBF\xBD"
                               R"(","bin":"the Trash"})");
}

}  // namespace
}  // namespace vantrel::commands
