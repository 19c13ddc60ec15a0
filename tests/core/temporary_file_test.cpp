// The temporary file beside a target: kept onto it or discarded, never left behind, and
// moved only onto nothing, a regular file or a symbolic link (the link itself).
#include "core/platform/temporary_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fixtures.h"

namespace vardelm {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::toBytes;

// A temporary file for target holding bytes, closed.
void writeInto(TemporaryFile& temporary, const std::string& bytes) {
  ASSERT_TRUE(temporary.created());
  const std::unique_ptr<File> file = temporary.takeFile();
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write(0, bytes.data(), bytes.size()));
}

size_t entriesIn(const TempDir& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir.path()), {}));
}

TEST(TemporaryFile, IsKeptOntoItsTargetOrDiscarded) {
  TempDir dir;
  const std::string target = dir.file("out.bin");
  {
    TemporaryFile temporary(target);
    writeInto(temporary, "first");
    EXPECT_EQ(temporary.keep(ExistingTarget::Keep), KeepStatus::Kept);
  }
  EXPECT_EQ(test::readFile(target), toBytes("first"));
  {
    TemporaryFile temporary(target);
    writeInto(temporary, "second");
    // Keep refuses what is there; the file goes with its object.
    EXPECT_EQ(temporary.keep(ExistingTarget::Keep), KeepStatus::TargetExists);
    EXPECT_EQ(entriesIn(dir), 2u);
  }
  EXPECT_EQ(entriesIn(dir), 1u);
  EXPECT_EQ(test::readFile(target), toBytes("first"));
  {
    TemporaryFile temporary(target);
    writeInto(temporary, "third");
    EXPECT_EQ(temporary.keep(ExistingTarget::Replace), KeepStatus::Kept);
  }
  EXPECT_EQ(test::readFile(target), toBytes("third"));
  {
    TemporaryFile temporary(target);
    writeInto(temporary, "fourth");
    temporary.discard();
    EXPECT_EQ(entriesIn(dir), 1u);
    EXPECT_EQ(temporary.keep(ExistingTarget::Replace), KeepStatus::Failed);
  }
  EXPECT_EQ(test::readFile(target), toBytes("third"));
  EXPECT_EQ(entriesIn(dir), 1u);
}

TEST(TemporaryFile, NoTemporaryFileInAFolderThatIsNotThere) {
  TempDir dir;
  TemporaryFile temporary(dir.file("missing") + kPathSeparator + "out.bin");
  EXPECT_FALSE(temporary.created());
  EXPECT_EQ(temporary.failure().kind, FailureKind::NotFound);
}

// A folder, a FIFO or a device at the target is never replaced, with Replace or not.
TEST(TemporaryFile, ATargetThatIsNoRegularFileIsRefused) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  struct Case {
    const char* title;
    std::string target;
  };
  std::vector<Case> cases = {{"a folder", dir.file("folder")},
                             {"the null device", test::kNullDevice}};
  if (test::makeFifo(dir.file("fifo"))) cases.push_back({"a FIFO", dir.file("fifo")});
  for (const Case& c : cases) {
    for (const ExistingTarget existing : {ExistingTarget::Keep, ExistingTarget::Replace}) {
      SCOPED_TRACE(std::string(c.title) +
                   (existing == ExistingTarget::Keep ? ", kept" : ", replaced"));
      FileFailure failure;
      EXPECT_EQ(lookAtTarget(c.target, platformFileSystem(), &failure), TargetState::NotRegular);
      // The device's folder is the system's: the look alone stands for it.
      if (c.target == test::kNullDevice) continue;
      TemporaryFile temporary(c.target);
      writeInto(temporary, "new");
      EXPECT_EQ(temporary.keep(existing), KeepStatus::NotRegular);
    }
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
  if (fs::exists(dir.path() / "fifo")) {
    EXPECT_TRUE(fs::is_fifo(dir.path() / "fifo"));
  }
  EXPECT_EQ(entriesIn(dir), fs::exists(dir.path() / "fifo") ? 2u : 1u);
}

// A symbolic link is a file of its own at the target: refused by Keep, replaced itself by
// Replace, and the file it points at (or nothing, for a dangling one) never written.
TEST(TemporaryFile, ASymbolicLinkIsReplacedItselfNeverFollowed) {
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "a dangling link" : "a link to a file");
    TempDir dir;
    if (!dangling) test::writeFile(dir.file("theirs.bin"), "theirs");
    if (kPathSeparator != '/') GTEST_SKIP() << "symbolic links need privileges on Windows";
    fs::create_symlink("theirs.bin", dir.path() / "link.bin");
    const std::string link = dir.file("link.bin");
    FileFailure failure;
    EXPECT_EQ(lookAtTarget(link, platformFileSystem(), &failure), TargetState::Replaceable);
    {
      TemporaryFile temporary(link);
      writeInto(temporary, "ours");
      EXPECT_EQ(temporary.keep(ExistingTarget::Keep), KeepStatus::TargetExists);
    }
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.bin"));
    {
      TemporaryFile temporary(link);
      writeInto(temporary, "ours");
      EXPECT_EQ(temporary.keep(ExistingTarget::Replace), KeepStatus::Kept);
    }
    EXPECT_FALSE(fs::is_symlink(dir.path() / "link.bin"));
    EXPECT_EQ(test::readFile(link), toBytes("ours"));
    if (!dangling) {
      EXPECT_EQ(test::readFile(dir.file("theirs.bin")), toBytes("theirs"));
    }
    EXPECT_EQ(fs::exists(dir.path() / "theirs.bin"), !dangling);
  }
}

// What nodeAt says stands at a name, a link not followed: a folder of its own is a
// Folder, never a link to one (which unpack must not walk into), and a name whose folder
// is missing has nothing at it on every system (Windows says "path not found" there).
TEST(NodeAt, TellsWhatStandsAtTheNameItself) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  test::writeFile(dir.file("file.bin"), "x");
  struct Case {
    const char* title;
    std::string path;
    NodeKind kind;
  };
  std::vector<Case> cases = {
      {"nothing", dir.file("none"), NodeKind::Nothing},
      {"nothing, in a folder that is missing",
       dir.file("none") + kPathSeparator + "deeper" + kPathSeparator + "x", NodeKind::Nothing},
      {"a file", dir.file("file.bin"), NodeKind::RegularFile},
      {"a folder", dir.file("folder"), NodeKind::Folder},
  };
  // Windows lets only administrators make links; Wine's are tested by unpack's.
  if (kPathSeparator == '/') {
    fs::create_directory_symlink("folder", dir.path() / "folder-link");
    fs::create_symlink("file.bin", dir.path() / "file-link");
    cases.push_back({"a link to a folder", dir.file("folder-link"), NodeKind::SymbolicLink});
    cases.push_back({"a link to a file", dir.file("file-link"), NodeKind::SymbolicLink});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    NodeKind kind = NodeKind::Other;
    ASSERT_TRUE(platformFileSystem().nodeAt(c.path, &kind));
    EXPECT_EQ(kind, c.kind);
  }
}

}  // namespace
}  // namespace vardelm
