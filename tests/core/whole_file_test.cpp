// The seam's whole-file read and write, on the platform's file layer and in memory.
#include <gtest/gtest.h>

#include <string>

#include "core/platform/file_system.h"
#include "tests/support/fault_fs.h"
#include "tests/support/fixtures.h"

namespace vardelm {
namespace {

using test::TempDir;

// The limit is inclusive: three bytes pass a limit of 3, four fail as TooLarge, and an empty file
// passes a limit of 0. The last two cases repeat that boundary on a content larger than 64 KiB.
TEST(WholeFile, ReadsUpToTheLimitAndNoFurther) {
  TempDir dir;
  const std::string path = dir.file("f.ini");
  struct Case {
    std::string content;
    int64_t limit;
    bool read;
  };
  for (const Case& c :
       {Case{"", 0, true}, Case{"abc", 3, true}, Case{"abcd", 3, false},
        Case{std::string(70000, 'x'), 70000, true}, Case{std::string(70001, 'x'), 70000, false}}) {
    SCOPED_TRACE(std::to_string(c.content.size()) + " bytes, limit " + std::to_string(c.limit));
    test::writeFile(path, c.content);
    const WholeFile whole = readWholeFile(path, c.limit, platformFileSystem());
    // A file that is too long still counts as opened, which sets it apart from the missing file
    // and the folder in the next test.
    EXPECT_TRUE(whole.opened);
    // An assertion, since the comparison below dereferences the optional.
    ASSERT_EQ(whole.bytes.has_value(), c.read);
    if (c.read) {
      EXPECT_EQ(*whole.bytes, c.content);
    } else {
      EXPECT_EQ(whole.failure.kind, FailureKind::TooLarge);
    }
  }
}

TEST(WholeFile, ReadOfWhatIsNoFileSaysWhy) {
  TempDir dir;
  const WholeFile missing = readWholeFile(dir.file("missing"), 100, platformFileSystem());
  EXPECT_FALSE(missing.bytes);
  EXPECT_FALSE(missing.opened);
  EXPECT_EQ(missing.failure.kind, FailureKind::NotFound);
  const WholeFile folder = readWholeFile(dir.text(), 100, platformFileSystem());
  // No failure kind is checked for the folder or the empty path, so the test leaves open which one
  // is reported there.
  EXPECT_FALSE(folder.bytes);
  EXPECT_FALSE(folder.opened);
  EXPECT_FALSE(readWholeFile("", 100, platformFileSystem()).bytes);
}

// In place: one that holds the file open meanwhile reads the new bytes, and a longer
// old file loses its tail; a missing file is created.
TEST(WholeFile, WritesInPlaceCreatingWhereMissing) {
  TempDir dir;
  const std::string path = dir.file("f.ini");
  ASSERT_TRUE(writeWholeFile(path, "first and longer", platformFileSystem()));
  EXPECT_EQ(test::readFile(path), test::toBytes("first and longer"));
  // This handle stays open across the second write. Had the write put a new file in the old one's
  // place, the handle would still give the old text.
  const std::unique_ptr<File> held = platformFileSystem().open(path, OpenMode::ReadOnly);
  ASSERT_TRUE(held);
  ASSERT_TRUE(writeWholeFile(path, "second", platformFileSystem()));
  char seen[32] = {};
  size_t got = 0;
  ASSERT_TRUE(held->read(0, seen, sizeof seen, &got));
  // Without the cut to the new length this would read "secondand longer", 16 bytes instead of 6.
  EXPECT_EQ(std::string(seen, got), "second");
  EXPECT_EQ(test::readFile(path), test::toBytes("second"));
}

TEST(WholeFile, WriteThatFailsSaysWhy) {
  TempDir dir;
  FileFailure why;
  // The parent folder does not exist: a write creates a missing file but not the folders above it.
  EXPECT_FALSE(writeWholeFile(dir.file("missing") + kPathSeparator + "f.ini", "x",
                              platformFileSystem(), &why));
  EXPECT_EQ(why.kind, FailureKind::NotFound);
  EXPECT_FALSE(writeWholeFile(dir.text(), "x", platformFileSystem(), &why));

  test::MemoryFileSystem memory;
  // The text written below has eight bytes, twice this capacity.
  memory.setCapacity(4);
  EXPECT_FALSE(writeWholeFile("f.ini", "too long", memory, &why));
  EXPECT_EQ(why.kind, FailureKind::NoSpace);
}

}  // namespace
}  // namespace vardelm
