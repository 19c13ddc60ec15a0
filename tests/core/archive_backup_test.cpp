// The backup's own promises, on the file seam: a read-only archive can be backed up (the
// shared lock needs no right to write), a backup whose write fails anywhere leaves
// either a whole backup at its name or nothing there, --force never loses the older
// backup, and what no backup could restore (an archive cut short) is neither backed up
// nor, forged, restored. The restore's own look at the values it writes: none spelling
// the journal's mark.
#include <gtest/gtest.h>

#include <cstring>

#include "core/format/archive_format.h"
#include "core/install/apply_patch.h"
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
  EXPECT_EQ(saved.archive.status, InstallStatus::ArchiveRead);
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

Bytes prefix(const Bytes& bytes, int64_t n) { return Bytes(bytes.begin(), bytes.begin() + n); }

// The sample game's Data.qpk (index to 1270, records at 1000 to 4000, 6270 bytes) and
// copies of it cut short, as a copy killed half-way leaves them: installs read them by
// their rules, but no backup of one could be restored. Each is refused (nothing written,
// the reason kept); what holds is backed up and restores.
TEST(ArchiveBackup, RefusesAnArchiveNoBackupCouldRestore) {
  const Bytes sample = sampleGameArchive();
  Bytes emptyLast = sample;  // record 3 an empty member at the archive's very end
  storeInt32(emptyLast.data() + recordOffset(3) + kNameSize, static_cast<int32_t>(sample.size()));
  const struct Case {
    const char* what;
    Bytes archive;
    SavedFault fault;
    int64_t record;
  } cases[] = {
      {"empty", {}, SavedFault::NoRecordCount, -1},
      {"cut inside its header", prefix(sample, 40), SavedFault::NoRecordCount, -1},
      {"cut inside its record count", prefix(sample, 53), SavedFault::NoRecordCount, -1},
      {"cut inside its index", prefix(sample, 600), SavedFault::IndexPastEnd, -1},
      {"cut at its index's end", prefix(sample, 1270), SavedFault::RecordPastEnd, 1},
      {"cut inside its data", prefix(sample, 3500), SavedFault::RecordPastEnd, 3},
      {"stating more records than it holds",
       archiveBytes(9, {{"m0", 60, 1, 1}, {"m3", 60, 1, 1}}, toBytes("xy")),
       SavedFault::IndexPastEnd, -1},
      // What holds: nothing of it runs past its end.
      {"whole", sample, SavedFault::None, -1},
      {"cut just where its last record points", prefix(sample, 4000), SavedFault::None, -1},
      {"ending in an empty member", emptyLast, SavedFault::None, -1},
      {"holding no records", archiveBytes(0, {}, toBytes("DATA")), SavedFault::None, -1},
      {"stating a negative count", archiveBytes(-3, {}, toBytes("DATA")), SavedFault::None, -1},
      // Cut inside its last member's data: no record shows it, so it is backed up.
      {"cut inside its last member's data", prefix(sample, 6000), SavedFault::None, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem memory;
    memory.put(archivePath(kGame), c.archive);
    const BackupResult r = backupArchive(kGame, kSaved, ExistingTarget::Keep, memory);
    EXPECT_EQ(r.archiveFault.fault, c.fault);
    EXPECT_EQ(*memory.get(archivePath(kGame)), c.archive);
    if (c.fault != SavedFault::None) {
      EXPECT_EQ(r.archive.status, InstallStatus::ArchiveIncomplete);
      EXPECT_EQ(r.write, BackupWrite::NotBegun);
      EXPECT_EQ(r.archiveFault.record, c.record);
      if (c.fault == SavedFault::RecordPastEnd) {
        EXPECT_EQ(r.archiveFault.dataOffset,
                  recordAt(c.archive, static_cast<int>(c.record)).dataOffset);
      }
      EXPECT_FALSE(memory.exists(kSaved)) << "a backup of what cannot be restored";
      continue;
    }
    ASSERT_EQ(r.write, BackupWrite::Written);
    EXPECT_EQ(r.archive.status, InstallStatus::ArchiveRead);
    memory.put(archivePath(kGame), c.archive);
    const InstallResult restored = restoreArchive(kGame, kSaved, memory);
    EXPECT_EQ(restored.status, InstallStatus::Restored);
    EXPECT_EQ(*memory.get(archivePath(kGame)), c.archive);
  }
}

// Backups of those copies as vpatch backup made them before it refused them, and one
// forged with L at its index's end (its checksums made again): each is refused whole,
// before the archive is opened, and the player's archive keeps every byte.
TEST(ArchiveRestore, RefusesABackupWhoseRecordsWouldPointPastTheEnd) {
  const Bytes sample = sampleGameArchive();
  const auto oldBackup = [](const Bytes& copy, int64_t saved) {
    return sealedBackup(static_cast<int64_t>(copy.size()), prefix(copy, saved),
                        Bytes(copy.begin() + saved, copy.end()));
  };
  const struct Case {
    const char* what;
    Bytes backup;
    BackupFlaw flaw;
    SavedFault fault;
    int64_t record;
  } cases[] = {
      {"of an empty copy", oldBackup({}, 0), BackupFlaw::Saved, SavedFault::NoRecordCount, -1},
      {"of a copy cut inside its header", oldBackup(prefix(sample, 40), 40), BackupFlaw::Saved,
       SavedFault::NoRecordCount, -1},
      {"of a copy cut inside its index", oldBackup(prefix(sample, 600), 600), BackupFlaw::Saved,
       SavedFault::IndexPastEnd, -1},
      {"of a copy cut inside its data", oldBackup(prefix(sample, 3500), 1270), BackupFlaw::Saved,
       SavedFault::RecordPastEnd, 3},
      {"forged with L at its index's end", oldBackup(prefix(sample, 1270), 1270), BackupFlaw::Saved,
       SavedFault::RecordPastEnd, 1},
      {"saving more than its index", oldBackup(sample, 1270 + 304), BackupFlaw::NotABackup,
       SavedFault::None, -1},
  };
  const Bytes installed = [&] {
    MemoryFileSystem memory;
    memory.put(archivePath(kGame), sample);
    const Bytes payload = toBytes("NEW-TITLE");
    const PatchPackage patch{spanOf(payload), {{"data\\ui\\title.dds", 0, 5, 6}}};
    EXPECT_EQ(applyPatch(kGame, patch, nullptr, memory).status, InstallStatus::Completed);
    return *memory.get(archivePath(kGame));
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem memory;
    memory.put(archivePath(kGame), installed);
    memory.put(kSaved, c.backup);
    const DryRestore dry = dryRunRestore(kGame, kSaved, memory);
    EXPECT_EQ(dry.admission.result.status, InstallStatus::BackupDamaged);
    FaultFileSystem counting(memory);
    RestoreAdmission seen;
    const InstallResult r = restoreArchive(kGame, kSaved, counting, &seen);
    EXPECT_EQ(r.status, InstallStatus::BackupDamaged);
    EXPECT_FALSE(r.archiveOpened) << "refused on the backup alone";
    EXPECT_EQ(seen.flaw, c.flaw);
    EXPECT_EQ(seen.savedFault.fault, c.fault);
    EXPECT_EQ(seen.savedFault.record, c.record);
    EXPECT_EQ(counting.count(Op::Write) + counting.count(Op::Truncate), 0);
    EXPECT_EQ(*memory.get(archivePath(kGame)), installed);
  }
}

// A forged backup whose saved values for a record the installs changed spell the
// journal's mark, alone or with the record's bytes around them (as the install refuses
// in a patch's values): refused before anything is written, the dry run as the restore,
// with no field written and the journal never begun. Record 228's field straddles the
// 4 KiB block boundary after its 6th byte, where the journal's own scan of each image
// would see no mark.
TEST(ArchiveRestore, SavedValuesThatSpellTheJournalsMarkAreRefused) {
  constexpr int kRecord = 228;
  const int64_t field = recordOffset(kRecord) + kNameSize;
  ASSERT_EQ((field + 6) % 4096, 0);
  const struct Case {
    const char* what;
    int record;
    std::string name;     // the record's, in the archive and the backup
    std::string trailer;  // its trailer's first bytes
    RecordField saved;    // the forged values
  } cases[] = {
      {"in A and B inside one block", 3, "m3", "", {7, spelled("QPKJ"), spelled("RNL2")}},
      {"in A and B across a block boundary",
       kRecord,
       "m228",
       "",
       {7, spelled("QPKJ"), spelled("RNL2")}},
      {"from the name's last bytes into the offset",
       kRecord,
       std::string(253, 'n') + "QPKJRNL",
       "",
       {'2', 1, 1}},
      {"from B into the trailer", 3, "m3", "JRNL2", {7, 1, spelled("xQPK")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TestRecord> records;
    for (int k = 0; k < 240; ++k) records.push_back({"m" + std::to_string(k), k, k, k});
    records[static_cast<size_t>(c.record)].name = c.name;
    Bytes original = archiveBytes(records, Bytes(500, 0x33));
    const int64_t at = recordOffset(c.record) + kNameSize;
    std::copy(c.trailer.begin(), c.trailer.end(),
              original.begin() + static_cast<std::ptrdiff_t>(at + kRecordFieldSize));
    MemoryFileSystem memory;
    memory.put(archivePath(kGame), original);
    ASSERT_EQ(backupArchive(kGame, kSaved, ExistingTarget::Keep, memory).write,
              BackupWrite::Written);
    const Bytes payload = toBytes("honest");
    const PatchPackage patch{spanOf(payload), {{c.name, 0, 5, 6}}};
    ASSERT_EQ(applyPatch(kGame, patch, nullptr, memory).status, InstallStatus::Completed);
    const Bytes installed = *memory.get(archivePath(kGame));
    Bytes forged = *memory.get(kSaved);
    const auto values = encodeRecordField(c.saved);
    std::copy(values.begin(), values.end(),
              forged.begin() + static_cast<std::ptrdiff_t>(kBackupHeaderSize + at));
    resealBackup(forged);
    memory.put(kSaved, forged);

    const DryRestore dry = dryRunRestore(kGame, kSaved, memory);
    EXPECT_EQ(dry.admission.result.status, InstallStatus::BackupDamaged);
    EXPECT_EQ(dry.admission.flaw, BackupFlaw::HoldsJournalMark);
    FaultFileSystem counting(memory);
    RestoreAdmission seen;
    const InstallResult r = restoreArchive(kGame, kSaved, counting, &seen);
    EXPECT_EQ(r.status, InstallStatus::BackupDamaged);
    EXPECT_EQ(seen.flaw, BackupFlaw::HoldsJournalMark);
    EXPECT_EQ(seen.savedFault.record, c.record);
    EXPECT_EQ(counting.count(Op::Write) + counting.count(Op::Truncate), 0);
    EXPECT_EQ(*memory.get(archivePath(kGame)), installed);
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
