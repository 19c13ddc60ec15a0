// The seam's moves, against the platform's own file layer: POSIX natively, Win32 under
// Wine.
#include "core/platform/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fixtures.h"

namespace vardelm {
namespace {

using test::readFile;
using test::TempDir;
using test::toBytes;
using test::writeFile;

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
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.patch")));
}

}  // namespace
}  // namespace vardelm
