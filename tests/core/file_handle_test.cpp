// Runs against the platform's own file layer: POSIX natively, Win32 under Wine.
#include "core/platform/file_handle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/fixtures.h"
#include "tests/support/handle_reads.h"

namespace vardelm {
namespace {

using namespace std::string_literals;
using test::readFile;
using test::TempDir;
using test::toBytes;
using test::writeFile;

// Checks a file handle's reads, writes and position against real files in a temporary folder, then
// its behaviour after a failed read against a stub. The fixture's open writes the wanted contents
// to one path and opens that, so each row of a table gets a handle of its own. Results are judged
// through the handle and, where the disk matters, by reading the path again with readFile.
class FileOps : public ::testing::Test {
 protected:
  FileHandle open(const std::string& contents, OpenMode mode = OpenMode::ReadWrite) {
    writeFile(path_, contents);
    return openFile(path_, mode);
  }
  // Must stay declared before path_, whose initializer calls dir_.file: members are built in
  // declaration order.
  TempDir dir_;
  std::string path_ = dir_.file("f.bin");
};

TEST_F(FileOps, OpenRefusesWhatIsNotAnExistingFile) {
  EXPECT_TRUE(openFile("").isNull());
  EXPECT_TRUE(openFile(dir_.file("missing")).isNull());
  EXPECT_TRUE(openFile(dir_.text()).isNull());
  // Read-only needs its own check, since on POSIX a plain open of a folder for reading succeeds.
  EXPECT_TRUE(openFile(dir_.text(), OpenMode::ReadOnly).isNull());
  EXPECT_FALSE(std::filesystem::exists(dir_.file("missing")));  // never created
}

TEST_F(FileOps, ReadOnlyFileOpensOnlyForReading) {
  writeFile(path_, "abc");
  std::filesystem::permissions(path_, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  FileHandle reader = openFile(path_, OpenMode::ReadOnly);
  ASSERT_FALSE(reader.isNull());
  EXPECT_EQ(reader.readBytes(3), toBytes("abc"));
  // Root ignores permission bits on Linux; the Windows attribute holds for everyone.
  const bool systemAllowsWriting = std::ofstream(path_, std::ios::app).good();
  // The expectation follows the probe above: where the append stream opened, ReadWrite must open
  // too, and otherwise it must give a null handle.
  EXPECT_EQ(openFile(path_, OpenMode::ReadWrite).isNull(), !systemAllowsWriting);
  // Windows' DeleteFile refuses a file with the read-only attribute, so the permission is put
  // back.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
}

TEST_F(FileOps, OpenDoesNotChangeTheFile) {
  { FileHandle h = open("keep"); }
  // The handle went out of scope above, so a change made by opening or by closing would show here.
  EXPECT_EQ(readFile(path_), toBytes("keep"));
}

TEST_F(FileOps, ReadBytesYieldsWhatThereIsAndAdvances) {
  FileHandle h = open("0123456789");
  EXPECT_TRUE(h.readBytes(0).empty());
  EXPECT_TRUE(h.readBytes(-3).empty());
  EXPECT_EQ(h.position(), 0);
  EXPECT_EQ(h.readBytes(4), toBytes("0123"));
  EXPECT_EQ(h.position(), 4);
  // Only six bytes are left of the 100 asked for, so the position stops at 10, not at 104.
  EXPECT_EQ(h.readBytes(100), toBytes("456789"));
  EXPECT_EQ(h.position(), 10);
  EXPECT_TRUE(h.readBytes(1).empty());
  // A seek past the end is kept: the read there yields nothing and does not pull the position back
  // to 10.
  h.seekTo(50);
  EXPECT_TRUE(h.readBytes(1).empty());
  EXPECT_EQ(h.position(), 50);
}

TEST_F(FileOps, HugeReadCostsOnlyWhatTheFileHolds) {
  FileHandle h = open(std::string(200, 'x'));
  const Bytes b = h.readBytes(0x7FFFFFFF);
  EXPECT_EQ(b.size(), 200u);
  // Capacity is checked besides size: a buffer allocated for the full count and then shrunk by
  // resize would still hold nearly 2 GiB.
  EXPECT_LE(b.capacity(), 200u);
}

TEST_F(FileOps, NullHandleYieldsEmptyResults) {
  FileHandle h;
  EXPECT_TRUE(h.readBytes(4).empty());
  EXPECT_EQ(test::readText(h, 4), "");
  EXPECT_EQ(h.readInt32(), 0);
  // A length of -1 tells a null handle from an empty file, whose length is 0.
  EXPECT_EQ(h.length(), -1);
  EXPECT_FALSE(h.writeBytes(toBytes("x")));
  EXPECT_FALSE(h.flush());
  EXPECT_FALSE(test::seekToEnd(h));
}

// The position can run ahead of the text returned: for a, 0x81, zero, the text is one byte but the
// position is 2, as the dropped lead byte was consumed.
TEST_F(FileOps, ReadTextStopsAtItsEndMarks) {
  const struct {
    std::string contents;
    int32_t n;
    Text text;
    int64_t position;
  } cases[] = {
      {"hello", 5, "hello", 5},
      {"hello", 3, "hel", 3},
      {"hello", 9, "hello", 5},
      {"he\0lo"s, 5, "he", 2},   // zero byte left unread
      {"he\x1Alo", 5, "he", 2},  // 0x1A likewise
      {"a\x81\0b"s, 4, "a", 2},  // lead byte before a zero is dropped
      {"a\x81\x1A"
       "b",
       4,
       "a\x81\x1A"
       "b",
       4},                         // 0x1A as a trail byte belongs to the text
      {"ab\x81", 3, "ab\x81", 3},  // a lead byte read last belongs to the text
      {"\xB0\xB2\xD7\xB0", 4, "\xB0\xB2\xD7\xB0", 4},
      {"", 4, "", 0},
  };
  for (const auto& c : cases) {
    FileHandle h = open(c.contents);
    EXPECT_EQ(test::readText(h, c.n), c.text) << "contents: " << c.contents;
    EXPECT_EQ(h.position(), c.position) << "contents: " << c.contents;
  }
  FileHandle h = open("abc");
  EXPECT_EQ(test::readText(h, 0), "");
  EXPECT_EQ(h.position(), 0);
}

// The bytes are little-endian and a short value is not sign-extended: a lone 0xFF gives 255, while
// four of them give -1.
TEST_F(FileOps, ReadInt32FillsMissingHighBytesWithZero) {
  const struct {
    std::string contents;
    int32_t value;
  } cases[] = {
      {std::string("\x78\x56\x34\x12", 4), 0x12345678},
      {std::string("\xFF\xFF\xFF\xFF", 4), -1},
      {std::string("\x05\x00", 2), 5},
      {std::string("\xFF", 1), 255},
      {"", 0},
  };
  for (const auto& c : cases) {
    FileHandle h = open(c.contents);
    EXPECT_EQ(h.readInt32(), c.value);
  }
}

TEST_F(FileOps, LengthDoesNotMoveThePosition) {
  FileHandle h = open("abcdef");
  test::skipForward(h, 2);
  EXPECT_EQ(h.length(), 6);
  EXPECT_EQ(h.position(), 2);
  ASSERT_TRUE(test::seekToEnd(h));
  EXPECT_EQ(h.position(), 6);
}

TEST_F(FileOps, WritesOverwriteExtendAndFlush) {
  FileHandle h = open("abcdef");
  h.seekTo(2);
  ASSERT_TRUE(h.writeBytes(toBytes("XY")));
  EXPECT_EQ(h.position(), 4);
  h.seekTo(8);  // past the end: the gap reads as zeros
  ASSERT_TRUE(h.writeBytes(toBytes("Z")));
  ASSERT_TRUE(h.flush());
  // The explicit length of 9 keeps the two gap zeros at offsets 6 and 7, where a plain C string
  // would end.
  EXPECT_EQ(readFile(path_), toBytes(std::string("abXYef\0\0Z", 9)));
  ASSERT_TRUE(h.truncate(3));
  EXPECT_EQ(h.length(), 3);
  EXPECT_EQ(readFile(path_), toBytes("abX"));
}

TEST_F(FileOps, ReadOnlyHandleRefusesWrites) {
  FileHandle h = open("abc", OpenMode::ReadOnly);
  EXPECT_FALSE(h.writeBytes(toBytes("x")));
  EXPECT_EQ(readFile(path_), toBytes("abc"));
}

// A file whose reads fail: every later read must yield nothing.
class BrokenReads final : public File {
 public:
  bool read(int64_t, void*, size_t, size_t* got) override {
    *got = 0;
    return false;
  }
  bool write(int64_t, const void*, size_t) override { return true; }
  // The size still succeeds, so the handle has an end to move to once a read fails.
  bool size(int64_t* out) override {
    *out = 100;
    return true;
  }
  bool flush() override { return true; }
  bool truncate(int64_t) override { return true; }
};

TEST(FileOpsErrors, ReadErrorMovesToTheEndAndSticks) {
  FileHandle h(std::make_unique<BrokenReads>());
  EXPECT_TRUE(h.readBytes(10).empty());
  EXPECT_TRUE(h.readFailed());
  EXPECT_EQ(h.position(), 100);
  // Back at 0, the reads lie inside the 100 bytes again, so their empty results come from the
  // failure and not from the position.
  h.seekTo(0);
  EXPECT_EQ(test::readText(h, 10), "");
  EXPECT_EQ(h.readInt32(), 0);
}

}  // namespace
}  // namespace vardelm
