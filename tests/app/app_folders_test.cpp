/*
 * Checks the paths that the application derives from the desktop's folders, using a desktop double
 * rooted in a temporary folder.
 */
#include "app/app_folders.hpp"

#include <gtest/gtest.h>

#include "platform/desktop_double.hpp"
#include "support/temp_folder.hpp"

namespace vantrel::app {
namespace {

TEST(AppFolders, LieInTheDesktopsFoldersUnderTheIdentifier) {
  testing::TempFolder root;
  platform::TestDesktop desktop(root.path());
  EXPECT_EQ(app_data_folder(desktop).value(), root / "data/app.vantrel.recorder");
  EXPECT_EQ(presets_dir(desktop).value(), root / "data/app.vantrel.recorder/presets");
  EXPECT_EQ(log_folder(desktop).value(), root / "state/app.vantrel.recorder/logs");
  EXPECT_EQ(library_folder(desktop).value(), root / "home/Music/Vantrel");
  EXPECT_FALSE(std::filesystem::exists(root / "data"));  // nothing is made

  // Without a music folder the library falls back to the home folder; without a data folder there
  // is no fallback, and the presets folder answers an error.
  desktop.set_music_folder(std::nullopt);
  EXPECT_EQ(library_folder(desktop).value(), root / "home/Vantrel");
  desktop.set_data_folder(std::nullopt);
  EXPECT_EQ(presets_dir(desktop).error(), "couldn't find the data folder");
}

}  // namespace
}  // namespace vantrel::app
