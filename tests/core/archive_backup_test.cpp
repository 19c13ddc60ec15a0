// The backup's own promises, on the file seam: a read-only archive can be backed up (the
// shared lock needs no right to write), and a backup whose write fails anywhere leaves
// either a whole backup at its name or nothing there.
#include <gtest/gtest.h>

#include "core/format/archive_format.h"
#include "core/install/archive_restore.h"
#include "tests/support/fault_fs.h"
#include "tests/support/fixtures.h"

namespace vardelm::test {
namespace {

constexpr char kGame[] = "/game";
constexpr char kSaved[] = "/saved/Data.qpk.backup";

Bytes sampleArchive() {
  std::vector<TestRecord> records;
  for (int k = 0; k < 20; ++k) records.push_back({"r" + std::to_string(k), 60 + k, k, -k});
  return archiveBytes(records, Bytes(3000, 0x5A));
}

TEST(ArchiveBackup, AReadOnlyArchiveIsBackedUpButNotRestored) {
  MemoryFileSystem memory;
  const Bytes archive = sampleArchive();
  memory.put(archivePath(kGame), archive, /*readOnly=*/true);
  const BackupResult saved = backupArchive(kGame, kSaved, ExistingTarget::Keep, memory);
  ASSERT_EQ(saved.write, BackupWrite::Written);
  EXPECT_EQ(saved.archive.status, InstallStatus::Completed);
  EXPECT_EQ(saved.saved.archiveLength, static_cast<int64_t>(archive.size()));
  EXPECT_EQ(saved.saved.savedLength, recordOffset(20));
  EXPECT_EQ(memory.get(kSaved)->size(), static_cast<size_t>(64 + recordOffset(20)));
  // The restore needs to write: refused as an install would be, nothing written.
  const InstallResult restored = restoreArchive(kGame, kSaved, memory);
  EXPECT_EQ(restored.status, InstallStatus::ArchiveNotOpened);
  EXPECT_EQ(*memory.get(archivePath(kGame)), archive);
}

TEST(ArchiveBackup, AFailedWriteLeavesAWholeBackupOrNone) {
  MemoryFileSystem clean;
  clean.put(archivePath(kGame), sampleArchive());
  FaultFileSystem counting(clean);
  ASSERT_EQ(backupArchive(kGame, kSaved, ExistingTarget::Keep, counting).write,
            BackupWrite::Written);
  const Bytes whole = *clean.get(kSaved);
  for (int64_t at = 1; at <= counting.count(); ++at) {
    for (const auto kind : {FaultPlan::Kind::FailOnce, FaultPlan::Kind::ShortWrite}) {
      SCOPED_TRACE("operation " + std::to_string(at));
      MemoryFileSystem memory;
      memory.put(archivePath(kGame), sampleArchive());
      FaultFileSystem fs(memory);
      FaultPlan plan;
      plan.kind = kind;
      plan.at = at;
      fs.setPlan(plan);
      const BackupResult r = backupArchive(kGame, kSaved, ExistingTarget::Keep, fs);
      const auto there = memory.get(kSaved);
      // Only the backup is written or flushed: a failure there is never a backup kept
      // (a failed flush may not fail again, so each one counts).
      if (fs.struckOp() == Op::Write || fs.struckOp() == Op::Flush) {
        EXPECT_NE(r.write, BackupWrite::Written) << opName(*fs.struckOp());
      }
      if (r.write == BackupWrite::Written) {
        ASSERT_TRUE(there);
        EXPECT_EQ(*there, whole);
      } else {
        EXPECT_FALSE(there) << "a failed backup left a file at its name";
      }
      EXPECT_EQ(*memory.get(archivePath(kGame)), sampleArchive());
    }
  }
}

// --force never loses the backup at the name: whatever operation fails (a kill between the
// two moves included), the old backup is at its name or at .~1~, whole, and a new one
// kept is whole; one holding the new backup's bytes is replaced, nothing moved aside.
TEST(ArchiveBackup, ReplacingKeepsTheOlderBackupWhateverFails) {
  const std::string aside = std::string(kSaved) + ".~1~";
  MemoryFileSystem clean;
  clean.put(archivePath(kGame), sampleArchive());
  ASSERT_EQ(backupArchive(kGame, kSaved, ExistingTarget::Keep, clean).write, BackupWrite::Written);
  const Bytes fresh = *clean.get(kSaved);
  const Bytes old = toBytes("an older backup");
  clean.put(kSaved, old);
  FaultFileSystem counting(clean);
  const BackupResult whole = backupArchive(kGame, kSaved, ExistingTarget::Replace, counting);
  ASSERT_EQ(whole.write, BackupWrite::Written);
  EXPECT_EQ(whole.keptAs, aside);
  EXPECT_EQ(*clean.get(kSaved), fresh);
  EXPECT_EQ(*clean.get(aside), old);
  bool betweenTheMoves = false;
  for (int64_t at = 1; at <= counting.count(); ++at) {
    SCOPED_TRACE("operation " + std::to_string(at));
    MemoryFileSystem memory;
    memory.put(archivePath(kGame), sampleArchive());
    memory.put(kSaved, old);
    FaultFileSystem fs(memory);
    FaultPlan plan;
    plan.kind = FaultPlan::Kind::FailOnce;
    plan.at = at;
    fs.setPlan(plan);
    const BackupResult r = backupArchive(kGame, kSaved, ExistingTarget::Replace, fs);
    const auto there = memory.get(kSaved), moved = memory.get(aside);
    EXPECT_TRUE((there && *there == old) || (moved && *moved == old)) << "the old backup is gone";
    if (r.write == BackupWrite::Written) {
      ASSERT_TRUE(there);
      EXPECT_EQ(*there, fresh);
    } else if (there) {
      EXPECT_EQ(*there, old);
    }
    betweenTheMoves = betweenTheMoves || (!there && moved);
  }
  EXPECT_TRUE(betweenTheMoves) << "no failure fell between the two moves";
  // The same bytes again: replaced, no pile.
  MemoryFileSystem same;
  same.put(archivePath(kGame), sampleArchive());
  same.put(kSaved, fresh);
  const BackupResult again = backupArchive(kGame, kSaved, ExistingTarget::Replace, same);
  EXPECT_EQ(again.write, BackupWrite::Written);
  EXPECT_TRUE(again.keptAs.empty());
  EXPECT_FALSE(same.get(aside));
  EXPECT_EQ(*same.get(kSaved), fresh);
}

}  // namespace
}  // namespace vardelm::test
