// The seam's moves, against the platform's own file layer: POSIX natively, Win32 under
// Wine.
#include "core/platform/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include "tests/support/fixtures.h"

namespace vardelm {
namespace {

using test::pathText;
using test::readFile;
using test::TempDir;
using test::toBytes;
using test::writeFile;

// Checks the platform file system's two moves and its folder listing in temporary folders, judging
// them by return value, lastFailure and what is then on disk. A taken name makes moveToNew fail,
// while replace puts its source over the target. lastFailure is read right after the call that
// failed, before another call can change it.
TEST(FileSystemMoves, MoveToNewRefusesATakenNameAndLeavesBothFiles) {
  TempDir dir;
  FileSystem& fs = platformFileSystem();
  const std::string from = dir.file("from.tmp");
  const std::string taken = dir.file("taken.patch");
  const std::string free = dir.file("free.patch");
  writeFile(from, "new");
  writeFile(taken, "old");

  EXPECT_FALSE(fs.moveToNew(from, taken));
  EXPECT_EQ(fs.lastFailure().kind, FailureKind::Exists);
  EXPECT_NE(fs.lastFailure().systemCode, 0);
  // The source must survive a refused move: the same file is moved to a free name next.
  EXPECT_EQ(readFile(from), toBytes("new"));
  EXPECT_EQ(readFile(taken), toBytes("old"));

  ASSERT_TRUE(fs.moveToNew(from, free));
  EXPECT_EQ(readFile(free), toBytes("new"));
  EXPECT_FALSE(std::filesystem::exists(from));

  // The replacing move still replaces.
  ASSERT_TRUE(fs.replace(free, taken));
  EXPECT_EQ(readFile(taken), toBytes("new"));
  EXPECT_FALSE(std::filesystem::exists(free));
}

TEST(FileSystemMoves, MoveToNewOfAMissingFileSaysNotFound) {
  TempDir dir;
  FileSystem& fs = platformFileSystem();
  EXPECT_FALSE(fs.moveToNew(dir.file("none.tmp"), dir.file("out.patch")));
  EXPECT_EQ(fs.lastFailure().kind, FailureKind::NotFound);
  // A move that first reserved its target by creating it would leave an empty file here.
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.patch")));
}

// A folder's regular files, by name, with their last write's time; a subfolder is none.
TEST(FileSystemFolders, FilesInListsTheRegularFilesWithTheirTimes) {
  TempDir dir;
  FileSystem& fs = platformFileSystem();
  std::vector<FolderEntry> found;
  // An empty folder is a success with no entries, unlike the missing folder below, so the return
  // value must be checked.
  EXPECT_TRUE(fs.filesIn(dir.text(), &found));
  EXPECT_TRUE(found.empty());
  writeFile(dir.file("a.backup"), "a");
  writeFile(dir.file("备份.backup"), "b");
  ASSERT_TRUE(fs.ensureFolder(dir.file("sub")));
  // The listing does not descend: this file is absent from the expected names.
  writeFile(dir.file("sub") + kPathSeparator + "inner.backup", "c");
  ASSERT_TRUE(fs.filesIn(dir.text(), &found));
  std::vector<std::string> names;
  for (const FolderEntry& e : found) {
    names.push_back(e.name);
    // Within a day of now, whatever the clocks' epochs: seconds since 1970.
    EXPECT_LT(std::abs(e.modified - static_cast<int64_t>(std::time(nullptr))), 86400) << e.name;
  }
  // Directory order is unspecified, so both lists are sorted before they are compared.
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {
      "a.backup", pathText(test::textPath(dir.file("备份.backup")).filename())};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  EXPECT_FALSE(fs.filesIn(dir.file("missing"), &found));
  EXPECT_EQ(fs.lastFailure().kind, FailureKind::NotFound);
}

}  // namespace
}  // namespace vardelm
