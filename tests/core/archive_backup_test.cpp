// The backup's own promises, on the file seam: a read-only archive can be backed up (the
// shared lock needs no right to write), and a backup whose write fails anywhere leaves
// either a whole backup at its name or nothing there.
#include "core/install/archive_restore.h"

#include <gtest/gtest.h>

#include "core/format/archive_format.h"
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

}  // namespace
}  // namespace vardelm::test
