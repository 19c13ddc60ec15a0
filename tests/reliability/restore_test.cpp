// vpatch restore against every failing operation and a power cut at each of its flushes:
// afterwards the archive is as before the restore (a tail nothing points at allowed; over
// a damaged journal: an archive that still reads as damaged), or, once a journal left
// whole is completed, the backup's bytes exactly; an install, a repair and the same
// restore run again from there each do what they must (the restore gives the backup's
// archive byte for byte).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>

#include "core/format/patch_reader.h"
#include "core/install/apply_patch.h"
#include "core/install/archive_restore.h"
#include "core/install/repair_archive.h"
#include "tests/reliability/scenarios.h"
#include "tests/support/archive_check.h"
#include "tests/support/fault_fs.h"
#include "tests/support/fixtures.h"

namespace vardelm::test {
namespace {

constexpr char kBackupPath[] = "/saved/Data.qpk.backup";
constexpr char kLittleRoom[] = "a damaged journal, too little room past L";

struct Case {
  std::string name;
  Bytes original;   // at the backup
  Bytes installed;  // when the restore starts
  Bytes backup;
};

Bytes installInto(const Bytes& archive, const std::vector<Bytes>& patches) {
  MemoryFileSystem memory;
  memory.put(archivePath(kGameDir), archive);
  for (const Bytes& patch : patches) {
    memory.put(kPatchPath, patch);
    const auto package = readPatch(kPatchPath, memory);
    EXPECT_TRUE(package);
    static_cast<void>(applyPatch(kGameDir, *package, nullptr, memory));
  }
  return *memory.get(archivePath(kGameDir));
}

Bytes backupOf(const Bytes& archive) {
  MemoryFileSystem memory;
  memory.put(archivePath(kGameDir), archive);
  const BackupResult r = backupArchive(kGameDir, kBackupPath, ExistingTarget::Keep, memory);
  EXPECT_EQ(r.write, BackupWrite::Written);
  return *memory.get(kBackupPath);
}

// An install cut after two of its records (the payload's, the journal's, its marks',
// the first record's writes went through), its journal damaged since by change.
Bytes cutAndDamaged(const Bytes& archive, const Bytes& patch,
                    const std::function<void(Bytes&)>& change) {
  MemoryFileSystem memory;
  memory.put(archivePath(kGameDir), archive);
  memory.put(kPatchPath, patch);
  FaultFileSystem fs(memory);
  FaultPlan plan;
  plan.kind = FaultPlan::Kind::FailFromThenOn;
  plan.at = 4;
  plan.only = Op::Write;
  fs.setPlan(plan);
  const auto package = readPatch(kPatchPath, memory);
  static_cast<void>(applyPatch(kGameDir, *package, nullptr, fs));
  Bytes damaged = *memory.get(archivePath(kGameDir));
  change(damaged);
  return damaged;
}

std::vector<Case> cases() {
  std::vector<TestRecord> records;
  for (int k = 0; k < 40; ++k) records.push_back({"m" + std::to_string(k), 100 + k, k, k});
  Bytes data(7001);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
  const Bytes original = archiveBytes(records, data);
  const Bytes one = patchBytes(2, Bytes(3000, 0x62), "m3|0|1|1\r\nm30|10|2|2\r\n");
  const Bytes two = patchBytes(1, Bytes(5000, 0x63), "m3|7|9|9\r\n");
  // Three blocks' records and a payload of 3 bytes: the restore's journal is larger than
  // all that lies past L, so over a damaged journal it must grow the file.
  const Bytes wide = patchBytes(3, Bytes(3, 0x64), "m3|0|1|1\r\nm16|1|1|1\r\nm30|2|1|1\r\n");
  const Bytes narrow = patchBytes(1, Bytes(2, 0x65), "m16|0|2|2\r\n");
  const auto garbleCount = [](Bytes& b) { b[b.size() - 40] ^= 0x08; };
  const auto appendByte = [](Bytes& b) { b.push_back('x'); };
  std::vector<Case> out;
  out.push_back({"two installs", original, installInto(original, {one, two}), backupOf(original)});
  out.push_back({"a damaged journal", original,
                 cutAndDamaged(installInto(original, {one}), two, garbleCount),
                 backupOf(original)});
  out.push_back({"a damaged journal, a byte after it", original,
                 cutAndDamaged(installInto(original, {one}), two, appendByte), backupOf(original)});
  out.push_back({kLittleRoom, original,
                 cutAndDamaged(installInto(original, {wide}), narrow, garbleCount),
                 backupOf(original)});
  return out;
}

bool damaged(const Case& s) { return s.name.rfind("a damaged journal", 0) == 0; }

struct RestoreRun {
  InstallResult result{InstallStatus::BackupUnreadable, 0};
  Bytes after;
  int64_t operations = 0;
  int64_t flushes = 0;
};

RestoreRun runRestore(const Case& s, const FaultPlan& plan) {
  MemoryFileSystem memory;
  memory.put(archivePath(kGameDir), s.installed);
  memory.put(kBackupPath, s.backup);
  FaultFileSystem fs(memory, &memory);
  fs.setPlan(plan);
  RestoreRun run;
  run.result = restoreArchive(kGameDir, kBackupPath, fs);
  run.after = *memory.get(archivePath(kGameDir));
  run.operations = fs.count();
  run.flushes = fs.count(Op::Flush);
  return run;
}

// Whether a record the archive holds whole points past its end: data not on the disk.
bool pointsPastEnd(const Bytes& archive) {
  if (archive.size() < static_cast<size_t>(kIndexOffset)) return false;
  const int64_t stated = loadInt32(archive.data() + kEntryCountOffset);
  const int64_t held = (static_cast<int64_t>(archive.size()) - kIndexOffset) / kRecordSize;
  return firstRecordPastEnd(archive.data() + kIndexOffset,
                            std::max<int64_t>(0, std::min(stated, held)), 0,
                            static_cast<int64_t>(archive.size())) >= 0;
}

enum class Left { Before, Damaged, Backup, Neither };

bool startsWith(const Bytes& bytes, const Bytes& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

JournalState stateOf(const Bytes& archive) {
  MemoryFileSystem memory;
  memory.put(archivePath(kGameDir), archive);
  FileHandle handle(memory.open(archivePath(kGameDir), OpenMode::ReadOnly));
  return findJournal(handle).state;
}

// What a cut restore left, once a whole journal is completed: over a damaged journal,
// one that still reads as damaged, or the backup's bytes; else the archive as before (a
// tail allowed) or the backup's.
Left leftBy(const Case& s, const Bytes& after) {
  if (damaged(s) && stateOf(after) == JournalState::Damaged) return Left::Damaged;
  const Bytes done = recovered(after);
  if (done == s.original) return Left::Backup;
  if (!damaged(s) && startsWith(done, s.installed)) return Left::Before;
  return Left::Neither;
}

const Bytes& laterPatch() {
  static const Bytes patch = patchBytes(1, Bytes(700, 0x71), "m5|0|4|4\r\n");
  return patch;
}

// An install of laterPatch, a repair, and the same restore again, each on its own copy of
// what the cut left: a damaged archive stays refused (exit 8) and untouched; one that
// completes to the backup's takes the install as the backup's archive takes it; the
// restore gives the backup's archive.
void followUps(const Case& s, const Bytes& after, Left left) {
  {
    MemoryFileSystem memory;
    memory.put(archivePath(kGameDir), after);
    memory.put(kPatchPath, laterPatch());
    const auto package = readPatch(kPatchPath, memory);
    const InstallResult r = applyPatch(kGameDir, *package, nullptr, memory);
    if (left == Left::Damaged) {
      EXPECT_EQ(r.status, InstallStatus::JournalDamaged);
      EXPECT_EQ(*memory.get(archivePath(kGameDir)), after);
    } else {
      EXPECT_EQ(r.status, InstallStatus::Completed);
      if (left == Left::Backup) {
        EXPECT_EQ(*memory.get(archivePath(kGameDir)), installInto(s.original, {laterPatch()}));
      }
    }
  }
  {
    MemoryFileSystem memory;
    memory.put(archivePath(kGameDir), after);
    const InstallResult r = repairArchive(kGameDir, memory);
    if (left == Left::Damaged) {
      EXPECT_EQ(r.status, InstallStatus::JournalDamaged);
      EXPECT_EQ(*memory.get(archivePath(kGameDir)), after);
    } else {
      EXPECT_EQ(r.status, InstallStatus::Completed);
      // A restore's journal completed is a restore finished.
      if (r.completedInterrupted && left == Left::Backup) {
        EXPECT_TRUE(r.interruptedRestore);
        EXPECT_EQ(*memory.get(archivePath(kGameDir)), s.original);
      }
    }
  }
  MemoryFileSystem memory;
  memory.put(archivePath(kGameDir), after);
  memory.put(kBackupPath, s.backup);
  const InstallResult r = restoreArchive(kGameDir, kBackupPath, memory);
  EXPECT_EQ(r.status, InstallStatus::Restored);
  EXPECT_EQ(*memory.get(archivePath(kGameDir)), s.original);
}

const char* leftName(Left left) {
  switch (left) {
    case Left::Before:
      return "as before";
    case Left::Damaged:
      return "still damaged";
    case Left::Backup:
      return "the backup's bytes";
    case Left::Neither:
      break;
  }
  return "neither";
}

TEST(RestoreFaults, EveryFailingOperationLeavesBeforeOrBackupAndRestoresAgain) {
  std::map<std::string, int64_t> ends;
  for (const Case& s : cases()) {
    SCOPED_TRACE(s.name);
    const RestoreRun clean = runRestore(s, {});
    ASSERT_EQ(clean.result.status, InstallStatus::Restored);
    ASSERT_EQ(clean.after, s.original);
    for (const auto kind : {FaultPlan::Kind::FailOnce, FaultPlan::Kind::FailFromThenOn,
                            FaultPlan::Kind::ShortWrite}) {
      for (int64_t at = 1; at <= clean.operations; ++at) {
        SCOPED_TRACE("operation " + std::to_string(at) + ", kind " +
                     std::to_string(static_cast<int>(kind)));
        FaultPlan plan;
        plan.kind = kind;
        plan.at = at;
        plan.failure = {FailureKind::NoSpace, 28};
        const RestoreRun run = runRestore(s, plan);
        const Left left = leftBy(s, run.after);
        EXPECT_NE(left, Left::Neither);
        EXPECT_FALSE(pointsPastEnd(run.after));
        EXPECT_FALSE(pointsPastEnd(recovered(run.after)));
        // Told done only when it is.
        if (run.result.status == InstallStatus::Restored) {
          EXPECT_EQ(run.after, s.original);
        }
        // Refused or failed before its records: the archive's bytes are all as they were.
        if (run.result.status != InstallStatus::Restored &&
            run.result.status != InstallStatus::RecordWriteFailed && !damaged(s)) {
          EXPECT_TRUE(startsWith(run.after, s.installed));
        }
        followUps(s, run.after, left);
        ends[s.name + ": " + leftName(left)]++;
        if (HasFailure()) return;
      }
    }
  }
  for (const auto& [what, n] : ends)
    std::printf("[figures]   %s: %lld\n", what.c_str(), static_cast<long long>(n));
}

TEST(RestorePowerCut, AtEveryFlushBeforeOrBackupAndRestoresAgain) {
  std::map<std::string, int64_t> ends;
  int64_t lastSector = 0;
  for (const Case& s : cases()) {
    SCOPED_TRACE(s.name);
    const RestoreRun clean = runRestore(s, {});
    ASSERT_GE(clean.flushes, 3);
    for (const FaultPlan& plan : powerCuts(clean.flushes, 30)) {
      SCOPED_TRACE(describe(plan));
      const RestoreRun run = runRestore(s, plan);
      EXPECT_NE(run.result.status, InstallStatus::Restored);
      EXPECT_FALSE(pointsPastEnd(recovered(run.after)));
      Left left = leftBy(s, run.after);
      std::string end = leftName(left);
      // As the install's: a scrambling disk may garble the sector that holds both the
      // archive's last bytes and the journal's first, before the journal is whole. Those
      // bytes lie past L, in what the restore cuts.
      const size_t lastWhole = s.installed.size() / kSectorSize * kSectorSize;
      if (left == Left::Neither && !damaged(s) && plan.policy == CrashPolicy::KeepDropOrScramble &&
          startsWith(run.after, Bytes(s.installed.begin(),
                                      s.installed.begin() + static_cast<int64_t>(lastWhole)))) {
        ++lastSector;
        end = "the archive's last sector garbled";
      } else {
        EXPECT_NE(left, Left::Neither);
      }
      if (left != Left::Neither) {
        followUps(s, run.after, left);
      } else {
        MemoryFileSystem memory;
        memory.put(archivePath(kGameDir), run.after);
        memory.put(kBackupPath, s.backup);
        EXPECT_EQ(restoreArchive(kGameDir, kBackupPath, memory).status, InstallStatus::Restored);
        EXPECT_EQ(*memory.get(archivePath(kGameDir)), s.original);
      }
      ends[s.name + ", cut at flush " + std::to_string(plan.at) + ": " + end]++;
      if (HasFailure()) return;
    }
  }
  std::printf("[figures] restore power cuts, the archive's last sector garbled: %lld\n",
              static_cast<long long>(lastSector));
  for (const auto& [what, n] : ends)
    std::printf("[figures]   %s: %lld\n", what.c_str(), static_cast<long long>(n));
}

// Another program rewrites the backup in place at each operation of the restore in turn
// (the case: while the restore waits at its lock), with a forged backup (a saved
// field pointing past L, its checksums made again) or with another whole backup (of the
// archive after the first install). The restore goes by one backup read whole, the one it
// checked, or refuses: the archive ends as before, or exactly as one of the two backups
// has it, never with a record past its end.
TEST(RestoreWhileTheBackupChanges, GoesByTheBytesItCheckedOrRefuses) {
  std::map<std::string, int64_t> ends;
  for (const Case& s : cases()) {
    // The other whole backup is of the archive after the first install: not of this one.
    if (s.name == kLittleRoom) continue;
    SCOPED_TRACE(s.name);
    const RestoreRun clean = runRestore(s, {});
    ASSERT_EQ(clean.result.status, InstallStatus::Restored);
    std::vector<TestRecord> records;
    Bytes forged = s.backup;
    storeInt32(forged.data() + kBackupHeaderSize + recordOffset(3) + kNameSize, 2147483632);
    resealBackup(forged);
    const Bytes afterOne =
        installInto(s.original, {patchBytes(2, Bytes(3000, 0x62), "m3|0|1|1\r\nm30|10|2|2\r\n")});
    const struct Rewrite {
      const char* what;
      Bytes backup;
      Bytes restored;  // what restoring it whole gives; empty when it is refused
    } rewrites[] = {{"forged", forged, {}}, {"another whole backup", backupOf(afterOne), afterOne}};
    for (const Rewrite& w : rewrites) {
      SCOPED_TRACE(w.what);
      for (int64_t at = 1; at <= clean.operations; ++at) {
        SCOPED_TRACE("rewritten before operation " + std::to_string(at));
        MemoryFileSystem memory;
        memory.put(archivePath(kGameDir), s.installed);
        memory.put(kBackupPath, s.backup);
        FaultFileSystem fs(memory, &memory);
        std::optional<Op> before;
        int64_t locks = 0;
        fs.setBeforeEach([&](Op op, int64_t n) {
          if (op == Op::Lock) ++locks;
          if (n != at) return;
          before = op;
          memory.overwrite(kBackupPath, w.backup);
        });
        RestoreAdmission seen;
        const InstallResult r = restoreArchive(kGameDir, kBackupPath, fs, &seen);
        const Bytes after = *memory.get(archivePath(kGameDir));
        EXPECT_FALSE(pointsPastEnd(after));
        std::string end;
        if (r.status == InstallStatus::Restored) {
          EXPECT_TRUE(after == s.original || (!w.restored.empty() && after == w.restored));
          end = after == s.original ? "restored from the first" : "restored from the second";
        } else {
          EXPECT_EQ(r.status, InstallStatus::BackupDamaged);
          EXPECT_TRUE(startsWith(after, s.installed));
          end = "refused";
        }
        // Rewritten while the restore held the lock, before it read the backup again:
        // refused, as a backup that changed.
        if (before == Op::Lock && locks == 1) {
          EXPECT_EQ(r.status, InstallStatus::BackupDamaged);
          EXPECT_EQ(seen.flaw, BackupFlaw::ChangedWhileRead);
          EXPECT_EQ(after, s.installed);
        }
        if (r.status == InstallStatus::BackupDamaged && seen.flaw == BackupFlaw::ChangedWhileRead)
          end += " (changed while it ran)";
        ends[s.name + ", " + w.what + ": " + end]++;
        if (HasFailure()) return;
      }
    }
  }
  for (const auto& [what, n] : ends)
    std::printf("[figures]   %s: %lld\n", what.c_str(), static_cast<long long>(n));
}

}  // namespace
}  // namespace vardelm::test
