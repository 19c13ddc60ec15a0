// Payloads made to look like a journal: a patch author plants a whole, valid journal of
// the very archive it is installed into at some offset of the payload, and the install
// is stopped with the file ending there. Nothing of it may ever be completed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "core/install/apply_patch.h"
#include "core/install/install_admission.h"
#include "core/install/install_journal.h"
#include "core/install/repair_archive.h"
#include "core/platform/file_span.h"
#include "tests/support/fault_fs.h"
#include "tests/support/fixtures.h"

namespace vardelm {
namespace {

using test::MemoryFileSystem;
using test::spelled;

constexpr char kGame[] = "/game";

// The process dies once a write reaches `limit` bytes of the file (a file-size limit and
// the kill it brings, or a crash): the write keeps what fits, and every call after it
// fails, so nothing is cut back.
class DiesAtSize final : public FileSystem {
 public:
  DiesAtSize(FileSystem& inner, int64_t limit) : inner_(inner), limit_(limit) {}
  std::unique_ptr<File> open(const PlatformPath& path, OpenMode mode) override {
    if (dead_) return nullptr;
    std::unique_ptr<File> file = inner_.open(path, mode);
    return file ? std::make_unique<Limited>(*this, std::move(file)) : nullptr;
  }
  std::unique_ptr<File> create(const PlatformPath&) override { return nullptr; }
  bool replace(const PlatformPath&, const PlatformPath&) override { return false; }
  bool moveToNew(const PlatformPath&, const PlatformPath&) override { return false; }
  bool remove(const PlatformPath&) override { return false; }
  bool dead() const { return dead_; }

 private:
  class Limited final : public File {
   public:
    Limited(DiesAtSize& fs, std::unique_ptr<File> file) : fs_(fs), file_(std::move(file)) {}
    bool read(int64_t offset, void* buf, size_t n, size_t* got) override {
      return !fs_.dead_ && file_->read(offset, buf, n, got);
    }
    bool write(int64_t offset, const void* buf, size_t n) override {
      if (fs_.dead_) return false;
      if (offset + static_cast<int64_t>(n) <= fs_.limit_) return file_->write(offset, buf, n);
      fs_.dead_ = true;
      if (offset < fs_.limit_)
        static_cast<void>(file_->write(offset, buf, static_cast<size_t>(fs_.limit_ - offset)));
      return false;
    }
    bool size(int64_t* out) override { return !fs_.dead_ && file_->size(out); }
    bool flush() override { return !fs_.dead_ && file_->flush(); }
    bool truncate(int64_t length) override { return !fs_.dead_ && file_->truncate(length); }
    LockResult lockByte(int64_t offset) override {
      return fs_.dead_ ? LockResult::Failed : file_->lockByte(offset);
    }
    bool unlockByte(int64_t offset) override { return !fs_.dead_ && file_->unlockByte(offset); }
    LockProbe probeByte(int64_t offset) override { return file_->probeByte(offset); }

   private:
    DiesAtSize& fs_;
    std::unique_ptr<File> file_;
  };

  FileSystem& inner_;
  int64_t limit_;
  bool dead_ = false;
};

// A game archive of 40 records whose length is such that L + end is a multiple of 64,
// where the journal writer's trailers end.
Bytes archiveFor(int64_t end) {
  std::vector<test::TestRecord> records;
  for (int k = 0; k < 40; ++k) records.push_back({"m" + std::to_string(k), k, k, k});
  const int64_t bare = static_cast<int64_t>(test::archiveBytes(records, {}).size());
  const int64_t data = 7000 + (64 - (bare + 7000 + end) % 64) % 64;
  return test::archiveBytes(records, Bytes(static_cast<size_t>(data), 0x5C));
}

// At a chunk boundary of the copy, at page boundaries and at odd offsets, a mark across
// the chunks' join among them: the install stops there, and what it left is never
// completed, by repair or the next install.
TEST(ForgedJournal, PlantedInThePayloadAndCutThereIsNeverCompleted) {
  const auto chunk = static_cast<int64_t>(kSpanChunk);
  const int64_t length = chunk + 3 * 4096 + 5;
  for (const int64_t end : {chunk, chunk + 12, chunk + 4096, int64_t{300} * 4096 + 1,
                            int64_t{300} * 4096 + 4095, int64_t{12345}, chunk + 4099}) {
    SCOPED_TRACE("the journal ends at byte " + std::to_string(end) + " of the payload");
    const Bytes original = archiveFor(end);
    const PatchPackage patch{test::spanOf(test::forgedJournalPayload(original, end, length)),
                             {{"m3", 0, 1, 1}}};
    MemoryFileSystem memory;
    memory.put(archivePath(kGame), original);
    DiesAtSize dying(memory, static_cast<int64_t>(original.size()) + end);
    const InstallResult r = applyPatch(kGame, patch, nullptr, dying);
    EXPECT_NE(r.status, InstallStatus::Completed);
    const Bytes left = *memory.get(archivePath(kGame));
    ASSERT_GE(left.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), left.begin()));

    const InstallResult repaired = repairArchive(kGame, memory);
    EXPECT_EQ(repaired.status, InstallStatus::Completed);
    EXPECT_FALSE(repaired.completedInterrupted);
    EXPECT_EQ(*memory.get(archivePath(kGame)), left);
    // The next install of an honest patch finds nothing to complete either.
    const PatchPackage honest{test::spanOf(Bytes(100, 0x42)), {{"m5", 0, 2, 2}}};
    const InstallResult next = applyPatch(kGame, honest, nullptr, memory);
    EXPECT_EQ(next.status, InstallStatus::Completed);
    EXPECT_FALSE(next.completedInterrupted);
    const Bytes after = *memory.get(archivePath(kGame));
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + kIndexOffset, after.begin()));
    if (HasFailure()) return;
  }
}

// Not interrupted, the install refuses such a patch as one that did not read, and cuts
// the archive back; so it does for a mark across the archive's end and the payload's
// start, and for a mark in a record's new values (which the journal's images hold).
TEST(ForgedJournal, APatchThatHoldsTheMarkIsRefused) {
  const Bytes original = archiveFor(0);
  const std::string mark(kJournalMark);
  Bytes straddling = original;  // the archive ends in the mark's first three bytes
  std::copy(mark.begin(), mark.begin() + 3, straddling.end() - 3);
  PatchEntry marked{"m3", 0, 0, 0};
  std::memcpy(&marked.valueA, mark.data(), 4);
  std::memcpy(&marked.valueB, mark.data() + 4, 4);
  // Each payload is longer than a block past the mark, so the journal's image of the
  // payload's last block does not hold it: the copy itself must refuse it.
  const auto withMarkAt = [&mark](size_t at, size_t length, size_t from = 0) {
    Bytes p(length, 0x10);
    std::copy(mark.begin() + static_cast<std::ptrdiff_t>(from), mark.end(),
              p.begin() + static_cast<std::ptrdiff_t>(at));
    return p;
  };
  const struct {
    const char* what;
    Bytes archive;
    Bytes payload;
    PatchEntry entry;
  } cases[] = {
      {"a mark in the first chunk", original, withMarkAt(4, 3 * 4096), {"m3", 0, 1, 1}},
      {"a mark across two chunks",
       original,
       withMarkAt(kSpanChunk - 5, kSpanChunk + 3 * 4096),
       {"m3", 0, 1, 1}},
      {"a mark across the archive's end", straddling, withMarkAt(0, 3 * 4096, 3), {"m3", 0, 1, 1}},
      {"a mark in a record's values", original, test::toBytes("PAYLOAD"), marked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem memory;
    memory.put(archivePath(kGame), c.archive);
    const PatchPackage patch{test::spanOf(c.payload), {c.entry}};
    // The dry run foresees it, reading the whole payload as the copy would.
    EXPECT_EQ(dryRunInstall(kGame, patch, memory).admission.result.status,
              InstallStatus::PatchHoldsJournalMark);
    const InstallResult r = applyPatch(kGame, patch, nullptr, memory);
    EXPECT_EQ(r.status, InstallStatus::PatchHoldsJournalMark);
    EXPECT_EQ(r.installedCount, 0);
    EXPECT_EQ(*memory.get(archivePath(kGame)), c.archive);
  }
  // The archive's own bytes alone are no reason to refuse.
  MemoryFileSystem memory;
  memory.put(archivePath(kGame), straddling);
  EXPECT_EQ(
      applyPatch(kGame, {test::spanOf(test::toBytes("tail")), {{"m3", 0, 1, 1}}}, nullptr, memory)
          .status,
      InstallStatus::Completed);
}

// An archive of any length held sparsely: its first bytes, zeros up to its length, and
// the bytes written since, one by one (the tests here write a few kilobytes), so a data
// offset can be made to spell what a test wants.
class SparseFileSystem final : public FileSystem {
 public:
  SparseFileSystem(Bytes head, int64_t length) : head_(std::move(head)), length_(length) {}
  std::unique_ptr<File> open(const PlatformPath&, OpenMode) override {
    return std::make_unique<Sparse>(*this);
  }
  std::unique_ptr<File> create(const PlatformPath&) override { return nullptr; }
  bool replace(const PlatformPath&, const PlatformPath&) override { return false; }
  bool moveToNew(const PlatformPath&, const PlatformPath&) override { return false; }
  bool remove(const PlatformPath&) override { return false; }

  int64_t length() const { return length_; }
  uint8_t at(int64_t offset) const {
    const auto w = written_.find(offset);
    if (w != written_.end()) return w->second;
    return offset < static_cast<int64_t>(head_.size()) ? head_[static_cast<size_t>(offset)] : 0;
  }
  Bytes bytes(int64_t offset, size_t n) const {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = at(offset + static_cast<int64_t>(i));
    return out;
  }
  // Whether any byte now differs from the archive as it was made.
  bool changedFrom(int64_t originalLength) const {
    if (length_ != originalLength) return true;
    return std::any_of(written_.begin(), written_.end(), [this](const auto& w) {
      const auto offset = static_cast<size_t>(w.first);
      return w.second != (offset < head_.size() ? head_[offset] : 0);
    });
  }

 private:
  class Sparse final : public File {
   public:
    explicit Sparse(SparseFileSystem& fs) : fs_(fs) {}
    bool read(int64_t offset, void* buf, size_t n, size_t* got) override {
      *got = offset >= fs_.length_ ? 0
                                   : static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n),
                                                                           fs_.length_ - offset));
      auto* out = static_cast<uint8_t*>(buf);
      for (size_t i = 0; i < *got; ++i) out[i] = fs_.at(offset + static_cast<int64_t>(i));
      return true;
    }
    bool write(int64_t offset, const void* buf, size_t n) override {
      const auto* p = static_cast<const uint8_t*>(buf);
      for (size_t i = 0; i < n; ++i) fs_.written_[offset + static_cast<int64_t>(i)] = p[i];
      fs_.length_ = std::max(fs_.length_, offset + static_cast<int64_t>(n));
      return true;
    }
    bool size(int64_t* out) override {
      *out = fs_.length_;
      return true;
    }
    bool flush() override { return true; }
    bool truncate(int64_t length) override {
      fs_.written_.erase(fs_.written_.lower_bound(length), fs_.written_.end());
      // Bytes of the head past the cut are gone too: a later growth reads zeros there.
      if (length < static_cast<int64_t>(fs_.head_.size()))
        for (auto i = static_cast<size_t>(length); i < fs_.head_.size(); ++i)
          fs_.written_[static_cast<int64_t>(i)] = 0;
      fs_.length_ = length;
      return true;
    }
    LockResult lockByte(int64_t) override { return LockResult::Taken; }
    bool unlockByte(int64_t) override { return true; }
    LockProbe probeByte(int64_t) override { return LockProbe::Free; }

   private:
    SparseFileSystem& fs_;
  };

  Bytes head_;
  int64_t length_;
  std::map<int64_t, uint8_t> written_;
};

// Record 228's 12-byte field straddles the 4 KiB block boundary at 69632 after its 6th
// byte (a boundary that cuts a field always cuts it there), so the journal keeps its two
// halves in two images and its own scan never sees a mark across them whole. The field
// check of the admission must refuse each such mark, in the install as in the dry run,
// and the copy a mark that a new field ending the archive starts and the payload ends.
TEST(ForgedJournal, AMarkThatANewFieldMakesWithItsNeighboursIsRefused) {
  constexpr int kRecord = 228;
  const int64_t field = recordOffset(kRecord) + kNameSize;
  ASSERT_EQ((field + 6) % kJournalBlockSize, 0);
  const std::string longName = std::string(259, 'n') + "Q";
  const struct Case {
    const char* what;
    int64_t length;       // L: the archive, zeros past its records, for an offset to spell
    std::string name;     // record 228's
    std::string trailer;  // the first bytes of record 228's own trailer
    bool endsAtField;     // the archive ends with record 228's field
    PatchEntry entry;     // its name is filled in
    Bytes payload;
  } cases[] = {
      {"in the offset and A: L + offset spells QPKJ",
       0x4A4B5000,
       "m228",
       "",
       false,
       {"", 0x51, spelled("RNL2"), 7},
       Bytes(0x100, 0x10)},
      {"in A and B",
       0,
       "m228",
       "",
       false,
       {"", 0, spelled("QPKJ"), spelled("RNL2")},
       test::toBytes("PAYLOAD")},
      {"from a 260-byte name's last byte into the field",
       0x524A4B00,
       longName,
       "",
       false,
       {"", 0x50, spelled("NL2x"), 7},
       Bytes(0x100, 0x10)},
      {"across the field's end into the record's own next bytes",
       0,
       "m228",
       "2",
       false,
       {"", 0, spelled("xQPK"), spelled("JRNL")},
       test::toBytes("PAYLOAD")},
      // Longer than a block past the field: the journal's image of the payload's last
      // block does not hold the field, so only the copy can see the mark.
      {"from B into the payload",
       0,
       "m228",
       "",
       true,
       {"", 0, 1, spelled("QPKJ")},
       [] {
         Bytes p(3 * 4096, 0x10);
         std::memcpy(p.data(), "RNL2", 4);
         return p;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<test::TestRecord> records;
    for (int k = 0; k <= kRecord + 1; ++k) records.push_back({"m" + std::to_string(k), k, k, k});
    records[kRecord].name = c.name;
    Bytes head = test::archiveBytes(records, test::toBytes("DATA"));
    std::copy(c.trailer.begin(), c.trailer.end(),
              head.begin() + static_cast<std::ptrdiff_t>(field + kRecordFieldSize));
    if (c.endsAtField) head.resize(static_cast<size_t>(field + kRecordFieldSize));
    const int64_t length = std::max(c.length, static_cast<int64_t>(head.size()));
    PatchEntry entry = c.entry;
    entry.name = c.name;
    const PatchPackage patch{test::spanOf(c.payload), {entry}};

    SparseFileSystem fs(head, length);
    EXPECT_EQ(dryRunInstall(kGame, patch, fs).admission.result.status,
              InstallStatus::PatchHoldsJournalMark);
    const InstallResult r = applyPatch(kGame, patch, nullptr, fs);
    EXPECT_EQ(r.status, InstallStatus::PatchHoldsJournalMark);
    EXPECT_EQ(r.installedCount, 0);
    EXPECT_FALSE(fs.changedFrom(length));

    // An ordinary patch of the same record installs after it.
    const PatchPackage honest{test::spanOf(test::toBytes("honest")), {{c.name, 2, 5, 6}}};
    const InstallResult next = applyPatch(kGame, honest, nullptr, fs);
    EXPECT_EQ(next.status, InstallStatus::Completed);
    EXPECT_FALSE(next.completedInterrupted);
    EXPECT_EQ(fs.length(), length + 6);
    EXPECT_EQ(fs.bytes(length, 6), test::toBytes("honest"));
    Bytes expected(12);
    storeInt32(expected.data(), static_cast<int32_t>(length + 2));
    storeInt32(expected.data() + 4, 5);
    storeInt32(expected.data() + 8, 6);
    EXPECT_EQ(fs.bytes(field, 12), expected);
  }
}

// A new field's mark is found by the scan but told at the field check's place, after the
// checks before it: a patch refused for one of those is refused for it still.
TEST(ForgedJournal, AFieldsMarkIsToldAfterTheChecksBeforeIt) {
  const PatchEntry marked{"m0", 0, spelled("QPKJ"), spelled("RNL2")};
  const Bytes payload = test::toBytes("0123456789abcdef");
  // Data after the index longer than the journal's look-back, the payload's copy first:
  // the mark the installed record spells lies far from the end.
  Bytes data = payload;
  data.resize(2 * kJournalBlockSize, 0x33);
  const int64_t base = recordOffset(2);
  const struct Case {
    const char* what;
    Bytes archive;
    int64_t length;  // past the archive's bytes: zeros (SparseFileSystem)
    std::optional<int64_t> freeBytes;
    InstallStatus status;
  } cases[] = {
      {"already installed",
       test::archiveBytes(
           {{"m0", static_cast<int32_t>(base), spelled("QPKJ"), spelled("RNL2")}, {"m1", 1, 1, 1}},
           data),
       0, std::nullopt, InstallStatus::AlreadyInstalled},
      {"too large", test::archiveBytes({{"m0", 1, 1, 1}}, data), (int64_t{1} << 32) - 8,
       std::nullopt, InstallStatus::ArchiveTooLarge},
      {"not enough space", test::archiveBytes({{"m0", 1, 1, 1}}, data), 0, int64_t{15},
       InstallStatus::NotEnoughSpace},
      {"nothing else", test::archiveBytes({{"m0", 1, 1, 1}}, data), 0, std::nullopt,
       InstallStatus::PatchHoldsJournalMark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PatchPackage patch{test::spanOf(payload), {marked}};
    const int64_t length = std::max(c.length, static_cast<int64_t>(c.archive.size()));
    SparseFileSystem sparse(c.archive, length);
    MemoryFileSystem memory;
    memory.put(archivePath(kGame), c.archive);
    memory.setFreeBytesFigure(c.freeBytes);
    FileSystem& fs = c.length > 0 ? static_cast<FileSystem&>(sparse) : memory;
    EXPECT_EQ(dryRunInstall(kGame, patch, fs).admission.result.status, c.status);
    EXPECT_EQ(applyPatch(kGame, patch, nullptr, fs).status, c.status);
    if (c.length > 0) {
      EXPECT_FALSE(sparse.changedFrom(length));
    } else {
      EXPECT_EQ(memory.get(archivePath(kGame)), c.archive);
    }
  }
}

}  // namespace
}  // namespace vardelm
