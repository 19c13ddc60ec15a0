#include "core/format/patch_file.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <random>

#include "core/format/patch_reader.h"
#include "core/text/text.h"
#include "tests/support/fault_fs.h"
#include "tests/support/fixtures.h"
#include "tests/support/split_text.h"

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
  EXPECT_EQ(test::payloadOf(*p), toBytes("AAAAABBB"));
  EXPECT_EQ(p->payload.offset(), 120);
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
  EXPECT_EQ(std::string(kPatchSignature), test::kPatchSignature);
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
      {1, "n|1e1|2147483648|\xA3\xB1\xA3\xB2", {{"n", 10, INT32_MIN, 12}}},
      {1, "n|1|2|3\r\n" + std::string("\0", 1) + "junk", {{"n", 1, 2, 3}}},
  };
  for (const auto& c : cases) {
    // Room for every offset above: an offset outside the payload is refused.
    const auto p = read(patchBytes(c.count, Bytes(20, 'p'), c.manifest));
    ASSERT_TRUE(p) << c.manifest;
    EXPECT_EQ(p->entries, c.entries) << c.manifest;
  }
}

TEST_F(ReadPatch, MalformedManifestFailsAndSaysWhere) {
  using R = PatchRefusal;
  const struct {
    int32_t count;
    std::string manifest;
    PatchRefusal refusal;
    int32_t linesFound;
    int32_t faultyLine;
  } cases[] = {
      {-1, "", R::NegativeCount, 0, 0},
      {2, "only|1|2|3\r\n", R::TooFewLines, 1, 0},
      {1, "x|1|2|", R::TooFewFields, 0, 1},  // three fields
      {3, "a|1|2|3\r\nb|1|2\r\nc|1|2|3\r\n", R::TooFewFields, 0, 2},
      {1, "", R::TooFewLines, 0, 0},
      // the zero ends it
      {2, "a|1|2|3\r\n" + std::string("\0", 1) + "b|1|2|3\r\n", R::TooFewLines, 1, 0},
      {0x7FFFFFFF, "a|1|2|3\r\n", R::TooFewLines, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    EXPECT_FALSE(read(patchBytes(c.count, {}, c.manifest))) << c.count;
    const PatchRead why = readPatchFile(path_);
    EXPECT_FALSE(why.package);
    EXPECT_EQ(why.refusal, c.refusal);
    EXPECT_EQ(why.entryCount, c.count);
    EXPECT_EQ(why.linesFound, c.linesFound);
    EXPECT_EQ(why.faultyLine, c.faultyLine);
  }
}

// An entry's offset as read (cut to 32 bits) must lie within the payload, its end
// included: one before it or past it would point a record outside the patch's data. The
// entries are kept, so a tool can still show them.
TEST_F(ReadPatch, AnOffsetOutsideThePayloadIsRefusedAndSaysWhich) {
  const struct {
    int32_t count;
    const char* manifest;
    int32_t payloadLength;
    int32_t faultyEntry;  // -1: the patch reads
  } cases[] = {
      {2, "a|0|1|1\r\nb|4|1|1\r\n", 4, -1},  // an empty member at the end
      {2, "a|0|1|1\r\nb|5|1|1\r\n", 4, 1},
      {2, "a|-1|1|1\r\nb|99|1|1\r\n", 4, 0},
      {1, "a|4294967295|1|1\r\n", 4, 0},   // reads as -1
      {1, "a|4294967296|1|1\r\n", 4, -1},  // reads as 0
      {1, "a|2147483648|1|1\r\n", 4, 0},   // reads as -2^31
      {1, "a|0|1|1\r\n", -5, -1},          // a negative M reads as an empty payload
      {1, "a|1|1|1\r\n", -5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    Bytes patch = patchBytes(c.count, Bytes(static_cast<size_t>(std::max(c.payloadLength, 0)), 'p'),
                             c.manifest);
    storeInt32(patch.data() + 116, c.payloadLength);
    writeFile(path_, patch);
    const PatchRead read = readPatchFile(path_);
    if (c.faultyEntry < 0) {
      EXPECT_TRUE(read.package);
      continue;
    }
    EXPECT_FALSE(read.package);
    EXPECT_EQ(read.refusal, PatchRefusal::OffsetOutsidePayload);
    EXPECT_EQ(read.faultyEntry, c.faultyEntry);
    EXPECT_EQ(read.entries.size(), static_cast<size_t>(c.count));
  }
}

// The reasons that come from the file: it does not open, or a read of it fails (with
// the kind and code the file system gave); and a file that is not a patch at all.
TEST_F(ReadPatch, SaysWhyTheFileWasRefused) {
  const PatchRead missing = readPatchFile(dir_.file("nope.patch"));
  EXPECT_EQ(missing.refusal, PatchRefusal::NotOpened);
  EXPECT_EQ(missing.failure.kind, FailureKind::NotFound);
  EXPECT_NE(missing.failure.systemCode, 0);

  writeFile(path_, toBytes("not a patch"));
  EXPECT_EQ(readPatchFile(path_).refusal, PatchRefusal::NoSignature);

  const Bytes good = patchBytes(1, toBytes("PAY"), "a|0|1|2\r\n");
  // Cut inside the header, and inside the payload: a download that did not finish.
  writeFile(path_, Bytes(good.begin(), good.begin() + 116));
  const PatchRead header = readPatchFile(path_);
  EXPECT_EQ(header.refusal, PatchRefusal::HeaderCutShort);
  EXPECT_EQ(header.fileSize, 116);
  writeFile(path_, Bytes(good.begin(), good.begin() + 122));
  const PatchRead payload = readPatchFile(path_);
  EXPECT_EQ(payload.refusal, PatchRefusal::PayloadCutShort);
  EXPECT_EQ(payload.fileSize, 122);
  EXPECT_EQ(payload.payloadLength, 3);

  writeFile(path_, good);
  const PatchRead whole = readPatchFile(path_);
  ASSERT_TRUE(whole.package);
  EXPECT_EQ(whole.refusal, PatchRefusal::None);
  EXPECT_EQ(whole.entryCount, 1);
  EXPECT_EQ(whole.payloadLength, 3);

  test::MemoryFileSystem memory;
  memory.put("/p.patch", good);
  for (int64_t n = 1; n <= 2; ++n) {  // the header, the manifest
    SCOPED_TRACE(n);
    test::FaultFileSystem fs(memory);
    test::FaultPlan plan;
    plan.kind = test::FaultPlan::Kind::FailOnce;
    plan.at = n;
    plan.only = test::Op::Read;
    plan.failure = {FailureKind::InUse, 33};
    fs.setPlan(plan);
    const PatchRead failed = readPatchFile("/p.patch", fs);
    EXPECT_FALSE(failed.package);
    EXPECT_EQ(failed.refusal, PatchRefusal::ReadError);
    EXPECT_EQ(failed.failure.kind, FailureKind::InUse);
    EXPECT_EQ(failed.failure.systemCode, 33);
  }
}

TEST_F(ReadPatch, PayloadLengthEdges) {
  auto header = [](int32_t n, int32_t m) {
    Bytes b = patchBytes(n, {}, "");
    storeInt32(b.data() + 116, m);
    return b;
  };
  // M = -5: no payload, manifest from byte 120; only offset 0 lies inside it.
  Bytes negative = header(1, -5);
  for (char c : std::string("a|0|2|3")) negative.push_back(static_cast<uint8_t>(c));
  auto p = read(negative);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->payload.empty());
  EXPECT_EQ(p->entries.at(0).name, "a");

  // Exactly M bytes and nothing after: the payload whole, the manifest empty.
  Bytes exact = header(0, 3);
  for (char c : std::string("xyz")) exact.push_back(static_cast<uint8_t>(c));
  p = read(exact);
  ASSERT_TRUE(p);
  EXPECT_EQ(test::payloadOf(*p), toBytes("xyz"));
}

// A file cut inside the header's count or length, or holding fewer than M payload
// bytes, is a download cut short: a failed read, never an empty or shorter patch.
TEST_F(ReadPatch, APatchCutInsideItsHeaderOrPayloadIsAFailedRead) {
  const Bytes whole = patchBytes(1, toBytes("0123456789"), "a|0|1|2\r\n");
  Bytes hugeM = patchBytes(0, {}, "");
  storeInt32(hugeM.data() + 116, 0x7FFFFFFF);
  hugeM.resize(200, 'q');
  const auto withoutLast = [](Bytes b) {
    b.pop_back();
    return b;
  };
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"the signature alone", Bytes(whole.begin(), whole.begin() + 112)},
      {"the count cut", Bytes(whole.begin(), whole.begin() + 114)},
      {"the count whole, no length", Bytes(whole.begin(), whole.begin() + 116)},
      {"the length cut", Bytes(whole.begin(), whole.begin() + 119)},
      {"no payload byte", Bytes(whole.begin(), whole.begin() + 120)},
      {"the payload cut", Bytes(whole.begin(), whole.begin() + 125)},
      {"one payload byte short", Bytes(whole.begin(), whole.begin() + 129)},
      {"N = 0, the payload cut", withoutLast(patchBytes(0, toBytes("xy"), ""))},
      {"2 GiB stated, 80 bytes there", hugeM},
  };
  for (const auto& c : cases) EXPECT_FALSE(read(c.file)) << c.what;
  // The payload whole and the manifest cut to nothing: N lines are missing.
  EXPECT_FALSE(read(Bytes(whole.begin(), whole.begin() + 130)));
  EXPECT_TRUE(read(whole));
}

// Line N without CR LF after it still reads, since other tools may end a patch so, but
// the package says so: a cut inside the last field cannot be told apart.
TEST_F(ReadPatch, SaysWhetherTheLastLineEndsWithCrLf) {
  const struct {
    int32_t count;
    std::string manifest;
    bool ended;
  } cases[] = {
      {1, "a|0|1|142\r\n", true},      {1, "a|0|1|14", false},
      {1, "a|0|1|142\r", false},       {2, "a|0|1|2\r\nb|0|1|2", false},
      {1, "a|0|1|2\r\nb|0|1|2", true},  // line 2 is never looked at
      {0, "anything", true},           {0, "", true},
  };
  for (const auto& c : cases) {
    const auto p = read(patchBytes(c.count, {}, c.manifest));
    ASSERT_TRUE(p) << c.manifest;
    EXPECT_EQ(p->lastLineEnded, c.ended) << c.manifest;
  }
}

// The manifest as the splitting rules take it apart, one piece at a time: lines at CR LF,
// fields at "|", numbers through textToNumber. The one-pass parser must agree with it
// on every text.
// The names are kept in *names, which must outlive the entries.
std::optional<std::vector<PatchEntry>> parseBySplitting(const Text& manifest, int32_t count,
                                                        std::deque<Text>* names) {
  if (count < 0) return std::nullopt;
  const std::vector<Text> lines = test::splitText(manifest, "\r\n", static_cast<size_t>(count));
  if (lines.size() < static_cast<size_t>(count)) return std::nullopt;
  std::vector<PatchEntry> entries;
  for (int32_t k = 0; k < count; ++k) {
    const std::vector<Text> f = test::splitText(lines[static_cast<size_t>(k)], "|", 4);
    if (f.size() < 4) return std::nullopt;
    names->push_back(f[0]);
    entries.push_back({names->back(), truncateToInt32(textToNumber(f[1])),
                       truncateToInt32(textToNumber(f[2])), truncateToInt32(textToNumber(f[3]))});
  }
  return entries;
}

TEST(ParseManifest, AgreesWithTheSplittingRulesOnRandomTexts) {
  // Pieces that sit on the rules' edges: separators at and after lead bytes, full-width
  // forms, points, exponents, long digit runs, spaces, lone CR and LF.
  const std::vector<std::string> pieces = {"|",
                                           "|",
                                           "|",
                                           "\r\n",
                                           "\r\n",
                                           "\r",
                                           "\n",
                                           "0",
                                           "7",
                                           "42",
                                           "-",
                                           "+",
                                           ".",
                                           "e",
                                           "E",
                                           "d",
                                           "D",
                                           " ",
                                           "\t",
                                           "x",
                                           "0x10",
                                           "2147483648",
                                           "4294967301",
                                           "99999999999999999999",
                                           "123456789012345",
                                           "1234567890123456",
                                           "1e3",
                                           "1e400",
                                           "-.5",
                                           "5.",
                                           "\xA3\xB1",
                                           "\xA3\xAE",
                                           "\xA3\xAD",
                                           "\xA3\xC5",
                                           "\xA1\xA1",
                                           "\x81\x7C",
                                           "\x81",
                                           "\x81\r",
                                           "村",
                                           std::string("\0", 1),
                                           "\x1A",
                                           "inf",
                                           "nan"};
  std::mt19937 rng(12);
  int compared = 0;
  for (int round = 0; round < 30000; ++round) {
    // Half the texts are lines of four fields made of the pieces, so that numbers are
    // compared, not only refusals; the rest are pieces in any order.
    Text manifest;
    const auto some = [&](int most) {
      Text t;
      for (int i = static_cast<int>(rng() % static_cast<unsigned>(most)); i >= 0; --i)
        t += pieces[rng() % pieces.size()];
      return t;
    };
    if (round % 2 == 0) {
      for (int line = static_cast<int>(rng() % 4); line >= 0; --line)
        manifest += some(2) + "|" + some(3) + "|" + some(3) + "|" + some(3) + "\r\n";
    } else {
      manifest = some(24);
    }
    const auto count = static_cast<int32_t>(rng() % 5);
    std::deque<Text> names;
    const auto want = parseBySplitting(manifest, count, &names);
    const auto got = parseManifest(manifest, count);
    ASSERT_EQ(got.has_value(), want.has_value()) << manifest << " N=" << count;
    if (got) {
      ASSERT_EQ(*got, *want) << manifest << " N=" << count;
      ++compared;
    }
  }
  EXPECT_GT(compared, 5000);  // enough of them parse to compare entries, not just refusals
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
