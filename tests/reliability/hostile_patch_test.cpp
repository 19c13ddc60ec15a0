// Patches built to hurt: counts that lie, lengths that lie, enormous names, names that
// collide in a naive hash, and every malformed form. Each is refused or installed by
// the rules, and what it costs in memory is measured: this binary counts every byte
// that operator new hands out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <unordered_set>

#include "core/format/patch_file.h"
#include "core/format/patch_reader.h"
#include "core/format/patch_writer.h"
#include "core/install/apply_patch.h"
#include "core/install/keyed_hash.h"
#include "tests/support/archive_check.h"
#include "tests/support/fault_fs.h"
#include "tests/support/fixtures.h"

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};
constexpr size_t kHeader = 16;  // keeps the block's size, and malloc's alignment

void* countedAlloc(size_t n) {
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (!p) return nullptr;
  *reinterpret_cast<size_t*>(p) = n;
  const int64_t live = g_live += static_cast<int64_t>(n);
  int64_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p + kHeader;
}

void countedFree(void* q) {
  if (!q) return;
  auto* p = static_cast<unsigned char*>(q) - kHeader;
  g_live -= static_cast<int64_t>(*reinterpret_cast<size_t*>(p));
  std::free(p);
}

}  // namespace

void* operator new(size_t n) {
  if (void* p = countedAlloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return ::operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return countedAlloc(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return countedAlloc(n); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, size_t) noexcept { countedFree(p); }
void operator delete[](void* p, size_t) noexcept { countedFree(p); }

namespace vardelm::test {
namespace {

// The most memory held at once while fn runs, above what was held before.
template <typename Fn>
int64_t peakBytes(Fn fn) {
  const int64_t base = g_live.load();
  g_peak = base;
  fn();
  return g_peak.load() - base;
}

const char kPatch[] = "/dl/New.patch";
const char kGame[] = "/game";

std::optional<PatchPackage> readFromMemory(const Bytes& file, int64_t* peak = nullptr) {
  MemoryFileSystem fs;
  fs.put(kPatch, file);
  std::optional<PatchPackage> package;
  const int64_t used = peakBytes([&] { package = readPatch(kPatch, fs); });
  if (peak) *peak = used;
  return package;
}

Bytes withCounts(int32_t count, int32_t length, const Bytes& rest) {
  Bytes out(kPatchSignature.begin(), kPatchSignature.end());
  out.resize(120);
  storeInt32(out.data() + 112, count);
  storeInt32(out.data() + 116, length);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

TEST(HostilePatch, HugeCountWithFewLinesIsRefusedCheaply) {
  for (const int32_t n : {2, 1000, 1 << 20, 0x7FFFFFFF}) {
    SCOPED_TRACE(n);
    int64_t peak = 0;
    EXPECT_FALSE(readFromMemory(withCounts(n, 0, toBytes("a|1|2|3\r\n")), &peak));
    EXPECT_LT(peak, 64 * 1024) << "refusing a count that the lines do not back";
  }
}

TEST(HostilePatch, HugePayloadLengthInASmallFileIsRefusedCheaply) {
  // 200 bytes that claim a 2 GiB payload: a cut download, refused without reading it.
  const Bytes file = withCounts(0, 0x7FFFFFFF, Bytes(80, 'p'));
  int64_t peak = 0;
  EXPECT_FALSE(readFromMemory(file, &peak));
  EXPECT_LT(peak, 64 * 1024);
  TempDir dir;
  writeFile(dir.file("New.patch"), file);
  const int64_t realPeak = peakBytes([&] { EXPECT_FALSE(readPatch(dir.file("New.patch"))); });
  EXPECT_LT(realPeak, 64 * 1024);
}

// The payload stays in the patch file: reading a patch costs the same whatever M is,
// and the install holds one chunk of it at a time.
TEST(HostilePatch, NeitherReadingNorInstallingAllocatesWithThePayload) {
  const std::string manifest = "data\\a|0|1|2\r\ndata\\b|100|3|4\r\n";
  std::vector<int64_t> readPeaks;
  for (const size_t m : {size_t{1000}, 4 * kSpanChunk + 777}) {
    SCOPED_TRACE(m);
    TempDir dir;
    Bytes payload(m);
    for (size_t i = 0; i < m; ++i) payload[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
    writeFile(dir.file("New.patch"), patchBytes(2, payload, manifest));
    const Bytes archive = archiveBytes({{"data\\b", 1, 1, 1}, {"data\\a", 2, 2, 2}});
    writeFile(archivePath(dir.text()), archive);
    std::optional<PatchPackage> package;
    readPeaks.push_back(peakBytes([&] { package = readPatch(dir.file("New.patch")); }));
    ASSERT_TRUE(package);
    EXPECT_LT(readPeaks.back(), 16 * 1024);
    InstallResult result(InstallStatus::ArchiveNotOpened, 0);
    const int64_t installPeak =
        peakBytes([&] { result = applyPatch(dir.text(), *package, nullptr); });
    EXPECT_EQ(result.status, InstallStatus::Completed);
    EXPECT_LT(installPeak, static_cast<int64_t>(kSpanChunk) + 256 * 1024);
    std::printf("[figures] M = %zu: %lld bytes at most while read, %lld while installed\n", m,
                static_cast<long long>(readPeaks.back()), static_cast<long long>(installPeak));
    EXPECT_EQ(readFile(archivePath(dir.text())), fullyPatched(archive, *package));
  }
  EXPECT_EQ(readPeaks[0], readPeaks[1]);
}

// Making a patch streams too: the members' data passes through a few chunks, never a
// buffer as large as a member.
TEST(HostilePatch, PackingHoldsAFewChunksWhateverTheMembersSizes) {
  TempDir dir;
  const size_t big = 6 * kSpanChunk + 5;
  writeFile(dir.file("big.bin"), Bytes(big, 'b'));
  writeFile(dir.file("small.bin"), toBytes("small"));
  const std::vector<PackMember> members = {
      {"data\\small", dir.file("small.bin"), 5, 1, 2},
      {"data\\big", dir.file("big.bin"), static_cast<int64_t>(big), 3, 4}};
  WriteResult result;
  const int64_t peak = peakBytes([&] { result = writePatchFile(dir.file("out.patch"), members); });
  EXPECT_EQ(result.status, WriteStatus::Written);
  EXPECT_LT(peak, 3 * static_cast<int64_t>(kSpanChunk) + 256 * 1024);
  std::printf("[figures] packing a %zu-byte member: %lld bytes at most\n", big,
              static_cast<long long>(peak));
}

TEST(HostilePatch, HundredThousandByteNamesAreReadAndMatchNothing) {
  const std::string longName(100000, 'n');
  std::string doubleByte;
  for (int i = 0; i < 50000; ++i) doubleByte += "\x81\x7C";  // 亅: its second byte is "|"
  const std::string manifest = longName + "|0|1|2\r\n" + doubleByte + "|0|3|4\r\n";
  const Bytes file = patchBytes(2, toBytes("xy"), manifest);
  int64_t peak = 0;
  const auto package = readFromMemory(file, &peak);
  ASSERT_TRUE(package);
  ASSERT_EQ(package->entries.size(), 2u);
  EXPECT_EQ(package->entries[0].name, longName);
  EXPECT_EQ(package->entries[1].name, doubleByte);
  EXPECT_EQ(package->entries[1].valueB, 4);
  EXPECT_LT(peak, 8 * static_cast<int64_t>(file.size()));

  // A 260-byte index name never equals them; the install writes nothing and reports 0
  // of 2.
  MemoryFileSystem fs;
  const Bytes archive = archiveBytes({{std::string(260, 'n'), 1, 2, 3}});
  fs.put(archivePath(kGame), archive);
  const InstallResult result = applyPatch(kGame, *package, nullptr, fs);
  EXPECT_EQ(result.status, InstallStatus::NothingMatched);
  EXPECT_EQ(result.installedCount, 0);
  EXPECT_EQ(*fs.get(archivePath(kGame)), fullyPatched(archive, *package));
}

// Names made of the blocks "Aa" and "BB" all share one value of the hash
// h = 31 * h + byte, the textbook way to flood a table keyed by such a hash.
std::vector<std::string> collidingNames(size_t count) {
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    std::string name = "data\\";
    for (int bit = 0; bit < 17; ++bit) name += (i >> bit) & 1 ? "BB" : "Aa";
    names.push_back(name);
  }
  return names;
}

uint32_t naiveHash(const std::string& s) {
  uint32_t h = 0;
  for (const char c : s) h = 31 * h + static_cast<uint8_t>(c);
  return h;
}

TEST(HostilePatch, NamesCollidingInANaiveHashDoNotCollideInTheLookup) {
  const std::vector<std::string> names = collidingNames(100000);
  std::unordered_set<uint32_t> naive;
  for (const std::string& n : names) naive.insert(naiveHash(n));
  ASSERT_EQ(naive.size(), 1u) << "the names are meant to collide in the naive hash";

  // The keyed hash spreads them as random values would: with 100,000 names in 2^17
  // buckets, the fullest bucket holds a handful.
  const KeyedHash hash;
  std::vector<int> buckets(1 << 17, 0);
  int fullest = 0;
  for (const std::string& n : names) fullest = std::max(fullest, ++buckets[hash(n) & 0x1FFFF]);
  EXPECT_LE(fullest, 16);
}

TEST(HostilePatch, HundredThousandCollidingEntriesInstallByTheRules) {
  const std::vector<std::string> names = collidingNames(100000);
  std::string manifest;
  for (size_t j = 0; j < names.size(); ++j)
    manifest += names[j] + "|" + std::to_string(j) + "|" + std::to_string(j) + "|1\r\n";
  // The index holds every name, in the opposite order, and a first record that is not
  // in the patch.
  std::vector<TestRecord> records = {{"data\\other", 5, 5, 5}};
  for (auto n = names.rbegin(); n != names.rend(); ++n) records.push_back({*n, 0, 0, 0});
  MemoryFileSystem fs;
  const Bytes archive = archiveBytes(records);
  fs.put(archivePath(kGame), archive);
  fs.put(kPatch, patchBytes(static_cast<int32_t>(names.size()), Bytes(100000, 'q'), manifest));
  const auto package = readPatch(kPatch, fs);
  ASSERT_TRUE(package);
  const InstallResult result = applyPatch(kGame, *package, nullptr, fs);
  EXPECT_EQ(result.status, InstallStatus::Completed);
  EXPECT_EQ(result.installedCount, 100000);
  EXPECT_EQ(*fs.get(archivePath(kGame)), fullyPatched(archive, *package));
}

// Lines after line N are never looked at, and may hold anything, so they cost
// nothing but their bytes; nor do surplus fields on a line.
TEST(HostilePatch, LinesAfterTheCountAndSurplusFieldsCostOnlyTheirBytes) {
  std::string lines = "a|0|2|3\r\n";
  for (int i = 0; i < 1 << 20; ++i) lines += "\r\n";
  std::string fields = "a|0|2|3";
  fields.append(1 << 21, '|');
  for (const std::string& manifest : {lines, fields}) {
    const Bytes file = patchBytes(1, {}, manifest);
    int64_t peak = 0;
    const auto package = readFromMemory(file, &peak);
    ASSERT_TRUE(package);
    ASSERT_EQ(package->entries.size(), 1u);
    EXPECT_EQ(package->entries[0].valueB, 3);
    std::printf("[figures] a %zu-byte patch: %lld bytes at most while read\n", file.size(),
                static_cast<long long>(peak));
    EXPECT_LT(peak, 3 * static_cast<int64_t>(file.size()));
  }
}

// Every malformed form, in a table: refused or read as the rules say.
TEST(HostilePatch, MalformedFormsAreRefusedOrReadByTheRules) {
  const Bytes sig(kPatchSignature.begin(), kPatchSignature.end());
  Bytes lower = sig;
  lower[0] = 'v';
  Bytes zeroInSig = sig;
  zeroInSig[50] = 0;
  Bytes eofInSig = sig;
  eofInSig[111] = 0x1A;
  const auto cut = [](Bytes b, size_t n) {
    b.resize(n);
    return b;
  };
  struct Case {
    const char* what;
    Bytes file;
    int entries;  // -1: refused
  };
  const std::vector<Case> cases = {
      {"empty file", {}, -1},
      {"signature only, cut short", Bytes(sig.begin(), sig.begin() + 100), -1},
      {"signature in lower case", lower, -1},
      {"a zero byte in the signature", zeroInSig, -1},
      {"0x1A in the signature", eofInSig, -1},
      {"signature and nothing else", sig, -1},
      {"count cut short", cut(withCounts(0, 0, {}), 114), -1},
      {"length cut short", cut(withCounts(0, 0, {}), 118), -1},
      {"header whole, N = 0, nothing else", withCounts(0, 0, {}), 0},
      {"negative count", withCounts(-1, 0, toBytes("a|0|2|3\r\n")), -1},
      {"fewer lines than the count", withCounts(3, 0, toBytes("a|0|2|3\r\nb|1|2|3\r\n")), -1},
      {"a line with three fields", withCounts(2, 0, toBytes("a|0|2|3\r\nb|1|2|\r\n")), -1},
      {"an empty line", withCounts(2, 0, toBytes("a|0|2|3\r\n\r\nb|1|2|3\r\n")), -1},
      {"a zero byte ends the manifest",
       withCounts(2, 0, toBytes(std::string("a|0|2|3\r\n\0b|1|2|3", 18))), -1},
      {"lone LF joins the lines", withCounts(2, 0, toBytes("a|0|2|3\nb|1|2|3")), -1},
      {"numbers that are not numbers", withCounts(1, 0, toBytes("a|x|0x10|inf\r\n")), 1},
      {"negative payload length", withCounts(1, -5, toBytes("a|0|2|3")), 1},
      // A record would point outside the patch's data.
      {"an offset past an empty payload", withCounts(1, -5, toBytes("a|1|2|3")), -1},
      {"a negative offset", withCounts(1, 0, toBytes("a|-1|2|3")), -1},
      {"payload longer than the file", withCounts(1, 1000, toBytes("a|0|2|3\r\n")), -1},
      {"lines after N hold anything",
       withCounts(1, 0, toBytes(std::string("a|0|2|3\r\n\0\xff|", 13))), 1},
      {"a lead byte at the very end", withCounts(1, 0, toBytes("a|0|2|3\x81")), 1},
      {"a lead byte before a zero", withCounts(1, 0, toBytes(std::string("a|0|2|3\x81\0", 9))), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto package = readFromMemory(c.file);
    if (c.entries < 0) {
      EXPECT_FALSE(package);
    } else {
      ASSERT_TRUE(package);
      EXPECT_EQ(package->entries.size(), static_cast<size_t>(c.entries));
    }
  }
}

// A valid patch cut at every length: refused, or read with the entries it still holds
// whole (only the last number of the last line may have lost digits, which the package
// tells by its last line having no CR LF). Cut inside the header or the payload, refused.
TEST(HostilePatch, APatchCutAtEveryLengthIsRefusedOrReadConsistently) {
  const Bytes full = patchBytes(2, toBytes("0123456789"), "first|0|11|12\r\nsecond|5|21|22\r\n");
  const auto whole = readFromMemory(full);
  ASSERT_TRUE(whole);
  int read = 0;
  for (size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    const auto package = readFromMemory(Bytes(full.data(), full.data() + n));
    if (!package) continue;
    ++read;
    EXPECT_GE(n, 130u) << "read with the header or the payload cut";
    ASSERT_EQ(package->entries.size(), 2u);
    EXPECT_EQ(payloadOf(*package), payloadOf(*whole));
    for (size_t j = 0; j < 2; ++j) {
      EXPECT_EQ(package->entries[j].name, whole->entries[j].name);
      EXPECT_EQ(package->entries[j].payloadOffset, whole->entries[j].payloadOffset);
      EXPECT_EQ(package->entries[j].valueA, whole->entries[j].valueA);
    }
    EXPECT_EQ(package->entries[0].valueB, 12);
    EXPECT_EQ(package->lastLineEnded, n == full.size());
  }
  EXPECT_EQ(read, 4);  // cut after "2", "22", the CR, and whole
}

}  // namespace
}  // namespace vardelm::test
