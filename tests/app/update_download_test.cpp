/*
 * Checks which entries of a temporary folder the clean-up of abandoned downloads removes. The test
 * lays out one folder that should go beside several look-alikes that should stay, runs the
 * clean-up once, then compares what is left with a table.
 */
#include "app/update_download.hpp"

#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "support/file_bytes.hpp"
#include "support/temp_folder.hpp"

namespace vantrel::app {
namespace {

TEST(RemoveAbandonedDownloadFolders, RemovesOnlyThisUsersFoldersThatNoInstallHolds) {
  testing::TempFolder root;
  testing::TempFolder elsewhere;
  testing::write_file(elsewhere / "keep", "x");
  // This object stays alive past the clean-up, which is what makes its folder one that an install
  // still holds.
  auto running = DownloadFolder::make(root.path());
  ASSERT_TRUE(running.has_value()) << running.error();
  testing::write_file(running->path() / "package", "x");

  const auto killed = root / "vantrel-update-Ab12Cd";  // an install that was killed left it
  std::filesystem::create_directories(killed / "inner");
  testing::write_file(killed / "package", "x");
  // The link's name fits the pattern but its target lies outside the root, so following it would
  // delete a stranger's files.
  std::filesystem::create_directory_symlink(elsewhere.path(), root / "vantrel-update-link");
  testing::write_file(root / "vantrel-update-file", "x");
  std::filesystem::create_directory(root / "other");
  // Only root can make a folder of another user's.
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    std::filesystem::create_directory(root / "vantrel-update-theirs");
    ASSERT_EQ(::chown((root / "vantrel-update-theirs").c_str(), 65534, 65534), 0);
  }

  remove_abandoned_download_folders(root.path());

  struct Case {
    const char* what;
    std::filesystem::path path;
    bool kept;
  };
  std::vector<Case> cases = {
      {"a folder that no install holds", killed, false},
      {"the folder of a running install", running->path() / "package", true},
      {"a link to a folder", root / "vantrel-update-link", true},
      {"what the link names", elsewhere / "keep", true},
      {"a file", root / "vantrel-update-file", true},
      {"a folder of another name", root / "other", true},
  };
  if (as_root) cases.push_back({"another user's folder", root / "vantrel-update-theirs", true});
  for (const Case& c : cases) {
    // symlink_status looks at the link itself; following it would report on the target instead.
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(c.path)), c.kept) << c.what;
  }
}

}  // namespace
}  // namespace vantrel::app
