// Payloads made to look like a journal: a patch author plants a whole, valid journal of
// the very archive it is installed into at some offset of the payload, and the install
// is stopped with the file ending there. Nothing of it may ever be completed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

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

}  // namespace
}  // namespace vardelm
