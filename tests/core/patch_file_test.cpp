#include "core/patch_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fixtures.h"

namespace vardelm {

// Found by argument-dependent lookup, so they live beside PatchEntry.
bool operator==(const PatchEntry& a, const PatchEntry& b);
std::ostream& operator<<(std::ostream& os, const PatchEntry& e);

namespace {

using test::patchBytes;
using test::TempDir;
using test::toBytes;
using test::writeFile;

class ReadPatch : public ::testing::Test {
 protected:
  std::optional<PatchPackage> read(const Bytes& bytes) {
    writeFile(path_, bytes);
    return readPatch(path_);
  }
  TempDir dir_;
  std::string path_ = dir_.file("p.patch");
};

TEST_F(ReadPatch, ReadsPayloadAndEntriesInManifestOrder) {
  const auto p = read(patchBytes(2, toBytes("AAAAABBB"), "a.txt|0|5|6\r\nb.txt|5|7|8\r\n"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->payload, toBytes("AAAAABBB"));
  const std::vector<PatchEntry> want = {{"a.txt", 0, 5, 6}, {"b.txt", 5, 7, 8}};
  EXPECT_EQ(p->entries, want);
}

TEST_F(ReadPatch, EmptyPatch) {
  const auto p = read(patchBytes(0, {}, ""));
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->payload.empty());
  EXPECT_TRUE(p->entries.empty());
  const auto q = read(patchBytes(0, toBytes("xy"), "anything|at|all"));
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->entries.empty());
}

// The fixtures spell the signature out on their own: a change to the product's fails here
// by name, besides every patch they build no longer reading.
TEST_F(ReadPatch, TheSignatureIsTheFormatsOwn) {
  ASSERT_EQ(test::kPatchSignature.size(), 112u);
  EXPECT_EQ(std::string(PatchSignature), test::kPatchSignature);
  EXPECT_TRUE(read(patchBytes(0, {}, "")));
}

TEST_F(ReadPatch, FailsWithoutTheExactSignature) {
  Bytes good = patchBytes(0, {}, "");
  Bytes lastChanged = good;
  lastChanged[111] = '!';
  Bytes lowerCase = good;
  for (size_t i = 0; i < 112; ++i) lowerCase[i] = static_cast<uint8_t>(std::tolower(lowerCase[i]));
  Bytes zeroInside = good;
  zeroInside[40] = 0;
  Bytes eofMarkInside = good;
  eofMarkInside[40] = 0x1A;
  const Bytes truncated(good.begin(), good.begin() + 100);
  for (const Bytes& bad : {lastChanged, lowerCase, zeroInside, eofMarkInside, truncated, Bytes()}) {
    EXPECT_FALSE(read(bad));
  }
  EXPECT_FALSE(readPatch(dir_.file("missing.patch")));
  EXPECT_FALSE(readPatch(dir_.text()));
  EXPECT_FALSE(readPatch(""));
}

TEST_F(ReadPatch, ReadOnlyPatchReads) {
  writeFile(path_, patchBytes(1, toBytes("x"), "m|0|1|2\r\n"));
  std::filesystem::permissions(path_, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  const auto p = readPatch(path_);
  std::filesystem::permissions(path_, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->entries.size(), 1u);
}

TEST_F(ReadPatch, ManifestLinesAndFields) {
  const struct {
    int32_t count;
    std::string manifest;
    std::vector<PatchEntry> entries;
  } cases[] = {
      {1, "x|1|2|3\r\nrubbish\r\n\r\n", {{"x", 1, 2, 3}}},
      {1, "x|1|2|3|more", {{"x", 1, 2, 3}}},
      {1, "x||2|3", {{"x", 0, 2, 3}}},
      {1, "x|1|2||", {{"x", 1, 2, 0}}},
      {1, "|1|2|3", {{"", 1, 2, 3}}},
      {1, " sp ace |1|2|3", {{" sp ace ", 1, 2, 3}}},
      {1, "a|1|2|3\nb|4|5|6", {{"a", 1, 2, 3}}},       // LF alone does not end a line
      {1, "\x81\x7C|1|2|3", {{"\x81\x7C", 1, 2, 3}}},  // 亅 stays whole
      {1, "n|12.9|-7.5|0x10", {{"n", 12, -7, 0}}},
      {1, "n|2147483648|1e3|\xA3\xB1\xA3\xB2", {{"n", INT32_MIN, 1000, 12}}},
      {1, "n|1|2|3\r\n" + std::string("\0", 1) + "junk", {{"n", 1, 2, 3}}},
  };
  for (const auto& c : cases) {
    const auto p = read(patchBytes(c.count, {}, c.manifest));
    ASSERT_TRUE(p) << c.manifest;
    EXPECT_EQ(p->entries, c.entries) << c.manifest;
  }
}

TEST_F(ReadPatch, MalformedManifestFails) {
  const struct {
    int32_t count;
    std::string manifest;
  } cases[] = {
      {-1, ""},
      {2, "only|1|2|3\r\n"},
      {1, "x|1|2|"},  // three fields
      {1, ""},
      {2, "a|1|2|3\r\n" + std::string("\0", 1) + "b|1|2|3\r\n"},  // the zero ends it
      {0x7FFFFFFF, "a|1|2|3\r\n"},
  };
  for (const auto& c : cases) EXPECT_FALSE(read(patchBytes(c.count, {}, c.manifest))) << c.count;
}

TEST_F(ReadPatch, PayloadLengthEdges) {
  auto header = [](int32_t n, int32_t m) {
    Bytes b = patchBytes(n, {}, "");
    storeInt32(b.data() + 116, m);
    return b;
  };
  // M = -5: no payload, manifest from byte 120.
  Bytes negative = header(1, -5);
  for (char c : std::string("a|1|2|3")) negative.push_back(static_cast<uint8_t>(c));
  auto p = read(negative);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->payload.empty());
  EXPECT_EQ(p->entries.at(0).name, "a");

  // M beyond the file: the payload is the rest, the manifest is empty.
  Bytes longer = header(0, 1000);
  longer.push_back('z');
  p = read(longer);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->payload, toBytes("z"));

  // A file that ends inside M.
  Bytes shortHeader = header(0, 0x0203);
  shortHeader.resize(118);
  p = read(shortHeader);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->payload.empty());

  // A 2 GiB payload declared in a small file costs only the file's bytes.
  Bytes huge = header(0, 0x7FFFFFFF);
  huge.resize(200, 'q');
  p = read(huge);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->payload.size(), 80u);
  EXPECT_LE(p->payload.capacity(), 80u);
}

}  // namespace
bool operator==(const PatchEntry& a, const PatchEntry& b) {
  return a.name == b.name && a.payloadOffset == b.payloadOffset && a.valueA == b.valueA &&
         a.valueB == b.valueB;
}

std::ostream& operator<<(std::ostream& os, const PatchEntry& e) {
  return os << "(" << e.name << ", " << e.payloadOffset << ", " << e.valueA << ", " << e.valueB
            << ")";
}

}  // namespace vardelm
