/*
 * Checks saving a file by way of a temporary beside it, and reading a file up to a size limit, on
 * real files in a folder of each test's own. A save first writes the temporary and then renames it
 * over the target, and a failure tells which of the two steps went wrong. The system's own error
 * text is part of what is expected.
 */
#include "base/file_io.hpp"

#include <gtest/gtest.h>

#include "support/file_bytes.hpp"
#include "support/temp_folder.hpp"

namespace vantrel::base {
namespace {

namespace fs = std::filesystem;

using testing::file_text;
using testing::write_file;

TEST(AtomicWrite, ReplacesTheTargetThroughTheTemporary) {
  testing::TempFolder folder;
  const auto target = folder / "project.json";
  const auto temporary = folder / "project.json.saving";
  write_file(target, "old");
  write_file(temporary, "left over from an interrupted save");
  // The plain pass meets the leftover temporary, and the flushed pass starts with none in the way.
  for (auto durability : {Durability::plain, Durability::flushed}) {
    ASSERT_TRUE(write_file_atomically(target, temporary, "new", durability).has_value());
    EXPECT_EQ(file_text(target), "new");
    EXPECT_FALSE(fs::exists(temporary));
  }
}

TEST(AtomicWrite, NeverWritesThroughALinkAtTheTemporaryName) {
  testing::TempFolder folder;
  const auto elsewhere = folder / "elsewhere";
  write_file(elsewhere, "keep me");
  // Opening the temporary name in the ordinary way would follow this link and overwrite the file
  // behind it. The save has to replace the link itself.
  fs::create_symlink(elsewhere, folder / "t.saving");
  ASSERT_TRUE(write_file_atomically(folder / "t", folder / "t.saving", "new").has_value());
  EXPECT_EQ(file_text(elsewhere), "keep me");
  EXPECT_EQ(file_text(folder / "t"), "new");
}

TEST(AtomicWrite, SaysWhichStepFailed) {
  testing::TempFolder folder;
  auto missing = write_file_atomically(folder / "none" / "t", folder / "none" / "t.saving", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().step, WriteFailure::Step::write);
  EXPECT_EQ(missing.error().error, "No such file or directory");

  // A file can't be renamed over a directory, so here the temporary gets written and only the
  // rename fails.
  fs::create_directory(folder / "t");
  fs::create_directory(folder / "t" / "inside");
  auto busy = write_file_atomically(folder / "t", folder / "t.saving", "x");
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().step, WriteFailure::Step::rename);
  EXPECT_EQ(file_text(folder / "t.saving"), "x");  // stays for the next save to replace
}

TEST(CappedRead, RefusesFilesBeyondTheCap) {
  testing::TempFolder folder;
  write_file(folder / "f", "12345");
  // The cap is inclusive: 5 bytes pass a cap of 5 and fail a cap of 4.
  EXPECT_EQ(read_file_capped(folder / "f", 5).value(), "12345");
  auto big = read_file_capped(folder / "f", 4);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().kind, ReadFailure::Kind::too_large);
  auto none = read_file_capped(folder / "g", 4);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, ReadFailure::Kind::unreadable);
  EXPECT_EQ(none.error().error, "No such file or directory");
  // A directory exists but has no bytes to read, so it must give the system's error, not an empty
  // text.
  auto dir = read_file_capped(folder.path(), 4);
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().error, "Is a directory");
}

}  // namespace
}  // namespace vantrel::base
