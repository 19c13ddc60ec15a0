#include "core/install/apply_patch.h"

#include <gtest/gtest.h>

#include <map>

#include "core/format/patch_reader.h"
#include "core/install/install_journal.h"
#include "core/install/install_outcome.h"
#include "core/install/repair_archive.h"
#include "tests/support/fault_fs.h"
#include "tests/support/fixtures.h"

namespace vardelm {
namespace {

using test::archiveBytes;
using test::FaultFileSystem;
using test::FaultPlan;
using test::MemoryFileSystem;
using test::Op;
using test::readFile;
using test::recordAt;
using test::TempDir;
using test::TestRecord;
using test::toBytes;
using test::writeFile;

PatchPackage package(std::vector<PatchEntry> entries, const std::string& payload = "PAYLOAD") {
  return PatchPackage{test::spanOf(toBytes(payload)), std::move(entries)};
}

class ApplyPatch : public ::testing::Test {
 protected:
  void writeArchive(const Bytes& bytes) {
    original_ = bytes;
    writeFile(archive_, bytes);
  }
  InstallResult apply(const PatchPackage& p, FileSystem& fs = platformFileSystem()) {
    progress_.clear();
    return applyPatch(
        dir_.text(), p, [this](int percent) { progress_.push_back(percent); }, fs);
  }
  Bytes archive() const { return readFile(archive_); }
  // The archive as it was, with the payload appended and the given records' fields set;
  // as it was when no record is rewritten (an install of nothing writes nothing).
  Bytes expected(const PatchPackage& p, const std::map<int, PatchEntry>& rewritten) const {
    Bytes want = original_;
    if (rewritten.empty()) return want;
    for (const auto& [k, e] : rewritten) {
      uint8_t* field = want.data() + kIndexOffset + kRecordSize * k + kNameSize;
      storeInt32(field, static_cast<int32_t>(original_.size()) + e.payloadOffset);
      storeInt32(field + 4, e.valueA);
      storeInt32(field + 8, e.valueB);
    }
    const Bytes payload = test::payloadOf(p);
    want.insert(want.end(), payload.begin(), payload.end());
    return want;
  }

  TempDir dir_;
  std::string archive_ = archivePath(dir_.text());
  Bytes original_;
  std::vector<int> progress_;
};

TEST_F(ApplyPatch, RewritesMatchingRecordsAndAppendsThePayload) {
  writeArchive(archiveBytes({{"Y", 1, 2, 3}, {"Z", 4, 5, 6}, {"X", 7, 8, 9}}));
  const auto p = package({{"X", 0, 10, 11}, {"Y", 3, 20, 21}});
  const InstallResult r = apply(p);
  EXPECT_TRUE(r.archiveOpened);
  EXPECT_EQ(r.status, InstallStatus::Completed);
  EXPECT_EQ(r.installedCount, 2);
  EXPECT_EQ(r.expectedCount, 2);
  EXPECT_EQ(progress_, (std::vector<int>{50, 100}));
  EXPECT_EQ(archive(), expected(p, {{0, p.entries[1]}, {2, p.entries[0]}}));
}

TEST_F(ApplyPatch, MatchingRules) {
  const std::string n259(259, 'n'), n260(260, 'n');  // entries' names view them
  const struct {
    const char* what;
    std::vector<TestRecord> records;
    std::vector<PatchEntry> entries;
    std::map<int, int> rewritten;  // record -> entry
    std::vector<int> progress;
  } cases[] = {
      {"a repeated manifest name: the first entry wins",
       {{"X"}, {"Y"}},
       {{"X", 0, 1, 1}, {"X", 2, 2, 2}},
       {{0, 0}},
       {50}},
      {"a repeated record name: both rewritten, the scan stops at N",
       {{"X"}, {"X"}, {"Y"}},
       {{"X", 0, 1, 1}, {"Y", 2, 2, 2}},
       {{0, 0}, {1, 0}},
       {50, 100}},
      {"case and separators matter",
       {{"ABC.dds"}, {"a/b"}},
       {{"abc.dds", 0, 1, 1}, {"a\\b", 0, 1, 1}},
       {},
       {}},
      {"an empty name matches only an empty name", {{""}, {"e"}}, {{"", 1, 1, 1}}, {{0, 0}}, {100}},
      {"a 260-byte name without a zero",
       {{n260}, {n259}},
       {{n259, 0, 1, 1}, {n260, 0, 2, 2}},
       {{0, 1}, {1, 0}},
       {50, 100}},
      {"double-byte names compare as bytes",
       {{"\xB4\xE5\xD7\xAF.map"}, {"\xB4\xE5.map"}},
       {{"\xB4\xE5\xD7\xAF.map", 5, 1, 1}},
       {{0, 0}},
       {100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeArchive(archiveBytes(c.records));
    const auto p = package(c.entries);
    const InstallResult r = apply(p);
    EXPECT_EQ(r.installedCount, static_cast<int32_t>(c.rewritten.size()));
    EXPECT_EQ(r.expectedCount, static_cast<int32_t>(c.entries.size()));
    EXPECT_EQ(progress_, c.progress);
    std::map<int, PatchEntry> want;
    for (const auto& [k, j] : c.rewritten) want.emplace(k, c.entries[static_cast<size_t>(j)]);
    EXPECT_EQ(archive(), expected(p, want));
  }
}

Bytes cut(Bytes bytes, size_t length) {
  bytes.resize(length);
  return bytes;
}

TEST_F(ApplyPatch, NothingMatchesOrNothingToScan) {
  const struct {
    const char* what;
    Bytes archive;
  } cases[] = {
      {"no name in the index", archiveBytes({{"A"}, {"B"}})},
      {"a zero count", archiveBytes(0, {{"X"}}, toBytes("tail"))},
      {"a negative count", archiveBytes(-3, {{"X"}}, toBytes("tail"))},
      {"no records at all", archiveBytes({}, {})},
      {"shorter than its count", cut(archiveBytes({{"X"}}), 54 + 200)},
      {"shorter than the count field", Bytes(52, 0)},
      {"empty", Bytes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeArchive(c.archive);
    const auto p = package({{"X", 0, 1, 1}});
    const InstallResult r = apply(p);
    // Nothing would be installed: the payload is not appended either.
    EXPECT_EQ(r.status, InstallStatus::NothingMatched);
    EXPECT_EQ(outcomeOf(r), Outcome::NothingMatched);
    EXPECT_EQ(r.installedCount, 0);
    EXPECT_EQ(r.expectedCount, 1);
    EXPECT_TRUE(progress_.empty());
    EXPECT_EQ(archive(), original_);
  }
}

// No entries: wholly installed, and its payload, which no record would point at, is not
// written.
TEST_F(ApplyPatch, NoEntriesWritesNothing) {
  writeArchive(archiveBytes({{""}, {"X"}}));
  const auto p = package({});
  const InstallResult r = apply(p);
  EXPECT_EQ(r.status, InstallStatus::Completed);
  EXPECT_EQ(outcomeOf(r), Outcome::Installed);
  EXPECT_EQ(r.installedCount, 0);
  EXPECT_EQ(r.expectedCount, 0);
  EXPECT_TRUE(progress_.empty());
  EXPECT_EQ(archive(), original_);
}

TEST_F(ApplyPatch, RecordsPastTheEndNeverTakePart) {
  // The count claims three records; the second is cut inside its field. Read as an
  // empty name it would match the empty entry and be written past the end.
  Bytes bytes = archiveBytes(3, {{"X"}, {"Q"}}, {});
  bytes.resize(static_cast<size_t>(kIndexOffset + kRecordSize + kNameSize + 4));
  writeArchive(bytes);
  const auto p = package({{"", 0, 1, 1}, {"X", 0, 2, 2}});
  const InstallResult r = apply(p);
  EXPECT_EQ(r.installedCount, 1);
  EXPECT_EQ(archive(), expected(p, {{0, p.entries[1]}}));
}

TEST_F(ApplyPatch, EmptyPayloadLeavesTheLengthAndPointsAtTheOldEnd) {
  writeArchive(archiveBytes({{"X"}}));
  const auto p = package({{"X", 40, 1, 2}}, "");
  apply(p);
  const Bytes after = archive();
  EXPECT_EQ(after.size(), original_.size());
  EXPECT_EQ(recordAt(after, 0).dataOffset, static_cast<int32_t>(original_.size()) + 40);
}

// The same patch again finds itself installed and writes nothing: the archive grows by
// its payload once.
TEST_F(ApplyPatch, TwiceWritesOnce) {
  writeArchive(archiveBytes({{"X"}, {"Y"}}));
  const auto p = package({{"X", 2, 1, 2}, {"Z", 0, 3, 4}});
  apply(p);
  const Bytes once = archive();
  EXPECT_EQ(once.size(), original_.size() + static_cast<size_t>(p.payload.size()));
  const InstallResult r = apply(p);
  EXPECT_EQ(r.status, InstallStatus::AlreadyInstalled);
  EXPECT_EQ(outcomeOf(r), Outcome::AlreadyInstalledInPart);
  EXPECT_EQ(r.installedCount, 1);
  EXPECT_TRUE(progress_.empty());
  EXPECT_EQ(archive(), once);
}

TEST_F(ApplyPatch, MissingArchive) {
  const InstallResult r = apply(package({{"X", 0, 1, 1}, {"Y", 0, 1, 1}}));
  EXPECT_FALSE(r.archiveOpened);
  EXPECT_EQ(r.status, InstallStatus::ArchiveNotOpened);
  EXPECT_EQ(r.installedCount, 0);
  EXPECT_EQ(r.expectedCount, 2);
  EXPECT_FALSE(std::filesystem::exists(archive_));
}

// An empty directory names no folder: a Data.qpk at the root of the drive (the path
// "" would make) is never opened.
TEST(ApplyPatchDirectory, EmptyDirectoryOpensNoArchive) {
  test::MemoryFileSystem memory;
  const Bytes before = archiveBytes({{"X", 1, 2, 3}});
  memory.put(archivePath(""), before);
  FaultFileSystem fs(memory);
  const InstallResult r = applyPatch("", package({{"X", 0, 7, 8}}), nullptr, fs);
  EXPECT_FALSE(r.archiveOpened);
  EXPECT_EQ(r.status, InstallStatus::ArchiveNotOpened);
  EXPECT_EQ(fs.count(Op::Open), 0);
  EXPECT_EQ(memory.get(archivePath("")), before);
}

TEST_F(ApplyPatch, ProgressComesBeforeTheRecordIsWritten) {
  writeArchive(archiveBytes({{"X", 7, 8, 9}}));
  std::vector<Bytes> seen;
  const auto p = package({{"X", 0, 1, 1}});
  applyPatch(dir_.text(), p, [&](int) { seen.push_back(readFile(archive_)); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(recordAt(seen[0], 0).dataOffset, 7);
  // ...and after the payload it points at is already there, and the journal after it.
  const Bytes appended = expected(p, {});
  ASSERT_GT(seen[0].size(), appended.size());
  EXPECT_TRUE(std::equal(appended.begin(), appended.end(), seen[0].begin()));
  MemoryFileSystem memory;
  memory.put("/a", seen[0]);
  FileHandle handle(memory.open("/a", OpenMode::ReadOnly));
  EXPECT_EQ(findJournal(handle).state, JournalState::Pending);
  // Once done, the journal is gone.
  EXPECT_EQ(archive(), expected(p, {{0, p.entries[0]}}));
}

TEST(ProgressPercent, DividesFirstThenTruncates) {
  const struct {
    int32_t done, total;
    int percent;
  } cases[] = {{1, 3, 33},   {2, 3, 66},  {3, 3, 100}, {29, 100, 28},
               {29, 50, 57}, {7, 10, 70}, {2, 5, 40},  {1, 1, 100}};
  for (const auto& c : cases) EXPECT_EQ(progressPercent(c.done, c.total), c.percent);
}

// The n-th write fails (writing only its first half when short).
FaultPlan nthWriteFails(int64_t n, bool shortWrite) {
  FaultPlan plan;
  plan.kind = shortWrite ? FaultPlan::Kind::ShortWrite : FaultPlan::Kind::FailOnce;
  plan.at = n;
  plan.only = Op::Write;
  return plan;
}

TEST_F(ApplyPatch, FailedAppendLeavesTheArchiveAsItWas) {
  for (bool shortWrite : {false, true}) {
    writeArchive(archiveBytes({{"X"}, {"Y"}}));
    FaultFileSystem fs(platformFileSystem());
    fs.setPlan(nthWriteFails(1, shortWrite));
    const InstallResult r = apply(package({{"X", 0, 1, 1}, {"Y", 1, 2, 2}}), fs);
    EXPECT_EQ(r.status, InstallStatus::PayloadWriteFailed);
    EXPECT_EQ(r.installedCount, 0);
    EXPECT_TRUE(progress_.empty());
    EXPECT_EQ(archive(), original_);
  }
}

// The payload streamed from the patch file: one larger than any buffer the copy uses,
// and not a multiple of it, arrives byte for byte.
TEST_F(ApplyPatch, APayloadLargerThanAnyBufferIsInstalledByteForByte) {
  writeArchive(archiveBytes({{"A", 1, 2, 3}, {"B", 4, 5, 6}}));
  Bytes payload(3 * kSpanChunk + 4321);
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 17));
  const std::string patch = dir_.file("big.patch");
  writeFile(patch,
            test::patchBytes(2, payload,
                             "B|0|1|1\r\nA|" + std::to_string(payload.size() - 1) + "|2|2\r\n"));
  const auto p = readPatch(patch);
  ASSERT_TRUE(p);
  const InstallResult r = apply(*p);
  EXPECT_EQ(r.status, InstallStatus::Completed);
  EXPECT_EQ(r.installedCount, 2);
  Bytes want = original_;
  want.insert(want.end(), payload.begin(), payload.end());
  for (const auto& [k, e] : std::map<int, PatchEntry>{{0, p->entries[1]}, {1, p->entries[0]}}) {
    uint8_t* field = want.data() + kIndexOffset + kRecordSize * k + kNameSize;
    storeInt32(field, static_cast<int32_t>(original_.size()) + e.payloadOffset);
    storeInt32(field + 4, e.valueA);
    storeInt32(field + 8, e.valueB);
  }
  EXPECT_EQ(archive(), want);
}

// The patch is shared with other programs, which may cut it or make it unreadable while
// its payload is copied: the patch is at fault, the archive is cut back to its length and
// the user reads 打开补丁失败, never a shorter payload with records pointing past it.
TEST_F(ApplyPatch, APatchThatShrinksOrFailsToReadMidCopyLeavesTheArchiveAsItWas) {
  const struct {
    const char* what;
    test::ChangingFileSystem::Change change;
    InstallStatus status;
  } cases[] = {
      {"shrinks", test::ChangingFileSystem::Change::Shrink, InstallStatus::PatchShrank},
      {"fails to read", test::ChangingFileSystem::Change::FailReads,
       InstallStatus::PatchReadFailed},
  };
  const Bytes payload(2 * kSpanChunk + 99, 'p');
  const std::string patch = dir_.file("shared.patch");
  writeFile(patch, test::patchBytes(1, payload, "A|0|7|7\r\n"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeArchive(archiveBytes({{"A", 1, 2, 3}}));
    // After the manifest and the admission's look at the payload's last bytes have been
    // read, the file ends inside the payload's second chunk.
    test::ChangingFileSystem fs(platformFileSystem(), patch, c.change, kPatchHeaderSize, 2,
                                kPatchHeaderSize + kSpanChunk + 10);
    const auto p = readPatch(patch, fs);
    ASSERT_TRUE(p);
    const InstallResult r = apply(*p, fs);
    EXPECT_TRUE(fs.changed());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.installedCount, 0);
    EXPECT_TRUE(progress_.empty());
    EXPECT_EQ(archive(), original_);
    const auto messages = outcomeMessages(r);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "打开补丁失败");
  }
}

TEST_F(ApplyPatch, AFailedJournalLeavesTheArchiveAsItWas) {
  for (bool shortWrite : {false, true}) {
    writeArchive(archiveBytes({{"X"}, {"Y"}}));
    FaultFileSystem fs(platformFileSystem());
    fs.setPlan(nthWriteFails(2, shortWrite));  // the append, then the journal fails
    const InstallResult r = apply(package({{"X", 0, 1, 1}, {"Y", 1, 2, 2}}), fs);
    EXPECT_EQ(r.status, InstallStatus::PayloadWriteFailed);
    EXPECT_EQ(r.installedCount, 0);
    EXPECT_TRUE(progress_.empty());
    EXPECT_EQ(archive(), original_);
  }
}

// A record write fails: the journal stays, so the next install completes this one before
// its own, and repair completes it alone.
TEST_F(ApplyPatch, FailedRecordWriteLeavesTheJournalToCompleteTheInstall) {
  const auto p = package({{"X", 0, 1, 1}, {"Y", 1, 2, 2}, {"Z", 2, 3, 3}});
  const auto q = package({{"Z", 0, 9, 9}}, "SECOND");
  for (bool shortWrite : {false, true}) {
    writeArchive(archiveBytes({{"X", 5, 5, 5}, {"Y", 6, 6, 6}, {"Z", 7, 7, 7}}));
    const Bytes done = expected(p, {{0, p.entries[0]}, {1, p.entries[1]}, {2, p.entries[2]}});
    FaultFileSystem fs(platformFileSystem());
    fs.setPlan(nthWriteFails(5, shortWrite));  // append, journal, its marks, X, then Y
    const InstallResult r = apply(p, fs);
    EXPECT_EQ(r.status, InstallStatus::RecordWriteFailed);
    EXPECT_EQ(r.installedCount, 1);
    const Bytes left = archive();
    ASSERT_GT(left.size(), done.size());
    EXPECT_EQ(recordAt(left, 0).dataOffset, static_cast<int32_t>(original_.size()));
    EXPECT_EQ(recordAt(left, 2).dataOffset, 7);

    if (shortWrite) {
      const InstallResult repaired = repairArchive(dir_.text());
      EXPECT_EQ(repaired.status, InstallStatus::Completed);
      EXPECT_TRUE(repaired.completedInterrupted);
      EXPECT_EQ(archive(), done);
      const InstallResult again = repairArchive(dir_.text());
      EXPECT_EQ(again.status, InstallStatus::Completed);
      EXPECT_FALSE(again.completedInterrupted);
    } else {
      const InstallResult next = apply(q);
      EXPECT_EQ(next.status, InstallStatus::Completed);
      EXPECT_TRUE(next.completedInterrupted);
      Bytes both = done;
      original_ = done;
      both = expected(q, {{2, q.entries[0]}});
      EXPECT_EQ(archive(), both);
    }
  }
}

// A patch whose payload carries a journal for the archive it is installed into: left at
// the archive's end, the next install or repair would write the blocks it names (here
// the game's header). The install refuses it as a patch that did not read.
TEST_F(ApplyPatch, APayloadEndingInAJournalIsRefused) {
  writeArchive(archiveBytes({{"X", 5, 5, 5}, {"Y", 6, 6, 6}}));
  const Bytes payload = toBytes("PAYLOAD");
  Bytes forged;
  {
    MemoryFileSystem memory;
    Bytes file = original_;
    file.insert(file.end(), payload.begin(), payload.end());
    memory.put("a", file);
    FileHandle h(memory.open("a", OpenMode::ReadWrite));
    FieldWrite header{0, {}};
    header.bytes.fill('!');
    ASSERT_EQ(writeJournal(h, static_cast<int64_t>(original_.size()),
                           static_cast<int64_t>(payload.size()), {header}),
              JournalWrite::Written);
    const Bytes all = *memory.get("a");
    forged.assign(all.begin() + static_cast<std::ptrdiff_t>(original_.size()), all.end());
  }
  const PatchPackage p{test::spanOf(forged), {{"X", 0, 1, 1}}};
  const InstallResult r = apply(p);
  EXPECT_EQ(r.status, InstallStatus::PatchHoldsJournalMark);
  EXPECT_EQ(r.installedCount, 0);
  EXPECT_EQ(outcomeOf(r), Outcome::PatchUnreadable);
  EXPECT_EQ(archive(), original_);
  const InstallResult repaired = repairArchive(dir_.text());
  EXPECT_EQ(repaired.status, InstallStatus::Completed);
  EXPECT_FALSE(repaired.completedInterrupted);
  EXPECT_EQ(archive(), original_);

  // The same bytes one short still hold the mark: a cut there would end the file in them.
  forged.pop_back();
  const PatchPackage q{test::spanOf(forged), {{"X", 0, 1, 1}}};
  EXPECT_EQ(apply(q).status, InstallStatus::PatchHoldsJournalMark);
  EXPECT_EQ(archive(), original_);
}

// A sparse in-memory archive of any length, for offsets near the 32-bit limits.
class SparseArchive final : public FileSystem {
 public:
  SparseArchive(Bytes head, int64_t length) : head_(std::move(head)), length_(length) {}
  std::unique_ptr<File> open(const std::string&, OpenMode) override {
    return std::make_unique<Sparse>(*this);
  }
  std::unique_ptr<File> create(const std::string&) override { return nullptr; }
  bool replace(const std::string&, const std::string&) override { return false; }
  bool moveToNew(const std::string&, const std::string&) override { return false; }
  bool remove(const std::string&) override { return false; }
  std::map<int64_t, Bytes> writes;

 private:
  class Sparse final : public File {
   public:
    explicit Sparse(SparseArchive& a) : a_(a) {}
    bool read(int64_t o, void* b, size_t n, size_t* got) override {
      auto* out = static_cast<uint8_t*>(b);
      *got = o >= a_.length_
                 ? 0
                 : static_cast<size_t>(std::min(static_cast<int64_t>(n), a_.length_ - o));
      for (size_t i = 0; i < *got; ++i) {
        const auto at = static_cast<size_t>(o) + i;
        out[i] = at < a_.head_.size() ? a_.head_[at] : 0;
      }
      return true;
    }
    bool write(int64_t o, const void* b, size_t n) override {
      const auto* p = static_cast<const uint8_t*>(b);
      a_.writes[o] = Bytes(p, p + n);
      a_.length_ = std::max(a_.length_, o + static_cast<int64_t>(n));
      return true;
    }
    bool size(int64_t* out) override {
      *out = a_.length_;
      return true;
    }
    bool flush() override { return true; }
    bool truncate(int64_t length) override {
      a_.length_ = length;
      return true;
    }
    LockResult lockByte(int64_t) override { return LockResult::Taken; }
    bool unlockByte(int64_t) override { return true; }

   private:
    SparseArchive& a_;
  };
  Bytes head_;
  int64_t length_;
};

TEST(ApplyPatchLimits, DataOffsetWrapsToItsLow32Bits) {
  const int64_t length = (int64_t{1} << 31) - 48;
  SparseArchive fs(archiveBytes({{"X"}}, {}), length);
  const InstallResult r = applyPatch("game", package({{"X", 100, 1, 2}}, "P"), nullptr, fs);
  EXPECT_EQ(r.status, InstallStatus::Completed);
  EXPECT_EQ(fs.writes.at(length), toBytes("P"));
  const Bytes& field = fs.writes.at(kIndexOffset + kNameSize);
  EXPECT_EQ(Bytes(field.begin(), field.begin() + 4), (Bytes{0x34, 0x00, 0x00, 0x80}));
}

TEST(ApplyPatchLimits, PayloadPastFourGibibytesIsRefusedUntouched) {
  const int64_t length = (int64_t{1} << 32) - 4;
  SparseArchive fs(archiveBytes({{"X"}}, {}), length);
  const InstallResult r = applyPatch("game", package({{"X", 0, 1, 2}}, "12345"), nullptr, fs);
  EXPECT_EQ(r.status, InstallStatus::ArchiveTooLarge);
  EXPECT_EQ(r.installedCount, 0);
  EXPECT_TRUE(fs.writes.empty());

  SparseArchive exact(archiveBytes({{"X"}}, {}), length);
  EXPECT_EQ(applyPatch("game", package({{"X", 0, 1, 2}}, "1234"), nullptr, exact).status,
            InstallStatus::Completed);
}

}  // namespace
}  // namespace vardelm
