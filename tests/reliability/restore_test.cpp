// vpatch restore against every failing operation and a power cut at each of its flushes:
// afterwards the archive is as before the restore (a tail nothing points at allowed), or
// the backup's bytes followed by such a tail (once a journal left whole is completed, as
// the next restore, install or repair does); and the same restore run again gives the
// backup's archive byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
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

std::vector<Case> cases() {
  std::vector<TestRecord> records;
  for (int k = 0; k < 40; ++k) records.push_back({"m" + std::to_string(k), 100 + k, k, k});
  Bytes data(7001);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
  const Bytes original = archiveBytes(records, data);
  const Bytes one = patchBytes(2, Bytes(3000, 0x62), "m3|0|1|1\r\nm30|10|2|2\r\n");
  const Bytes two = patchBytes(1, Bytes(5000, 0x63), "m3|7|9|9\r\n");
  std::vector<Case> out;
  out.push_back({"two installs", original, installInto(original, {one, two}), backupOf(original)});
  // A damaged journal at the end: an install cut after two of its records, its trailer
  // garbled since.
  Bytes damaged = installInto(original, {one});
  {
    MemoryFileSystem memory;
    memory.put(archivePath(kGameDir), damaged);
    memory.put(kPatchPath, two);
    FaultFileSystem fs(memory);
    FaultPlan plan;
    plan.kind = FaultPlan::Kind::FailFromThenOn;
    plan.at = 4;  // the payload's, the journal's, its marks', the first record's
    plan.only = Op::Write;
    fs.setPlan(plan);
    const auto package = readPatch(kPatchPath, memory);
    static_cast<void>(applyPatch(kGameDir, *package, nullptr, fs));
    damaged = *memory.get(archivePath(kGameDir));
    damaged[damaged.size() - 40] ^= 0x08;
  }
  out.push_back({"a damaged journal", original, damaged, backupOf(original)});
  return out;
}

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

enum class Left { Before, BackupAndTail, Neither };

bool startsWith(const Bytes& bytes, const Bytes& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// What a cut restore left, once a whole journal is completed.
Left leftBy(const Case& s, const Bytes& after) {
  const Bytes done = recovered(after);
  if (startsWith(done, s.installed)) return Left::Before;
  if (startsWith(done, s.original)) return Left::BackupAndTail;
  return Left::Neither;
}

// repair, then the restore again, without faults: the backup's archive.
Bytes repairedAndRestored(const Case& s, const Bytes& after) {
  MemoryFileSystem memory;
  memory.put(archivePath(kGameDir), after);
  memory.put(kBackupPath, s.backup);
  static_cast<void>(repairArchive(kGameDir, memory));
  const InstallResult r = restoreArchive(kGameDir, kBackupPath, memory);
  EXPECT_EQ(r.status, InstallStatus::Completed);
  return *memory.get(archivePath(kGameDir));
}

const char* leftName(Left left) {
  switch (left) {
    case Left::Before:
      return "as before";
    case Left::BackupAndTail:
      return "the backup's bytes and a tail";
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
    ASSERT_EQ(clean.result.status, InstallStatus::Completed);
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
        if (run.result.status == InstallStatus::Completed) {
          EXPECT_EQ(run.after, s.original);
        }
        // Refused or failed before its records: the archive's bytes are all as they were.
        if (run.result.status != InstallStatus::Completed &&
            run.result.status != InstallStatus::RecordWriteFailed) {
          EXPECT_TRUE(startsWith(run.after, s.installed));
        }
        EXPECT_EQ(repairedAndRestored(s, run.after), s.original);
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
      EXPECT_NE(run.result.status, InstallStatus::Completed);
      EXPECT_FALSE(pointsPastEnd(recovered(run.after)));
      Left left = leftBy(s, run.after);
      std::string end = leftName(left);
      // As the install's: a scrambling disk may garble the sector that holds both the
      // archive's last bytes and the journal's first, before the journal is whole. Those
      // bytes lie past L, in what the restore cuts.
      const size_t lastWhole = s.installed.size() / kSectorSize * kSectorSize;
      if (left == Left::Neither && plan.policy == CrashPolicy::KeepDropOrScramble &&
          startsWith(run.after, Bytes(s.installed.begin(),
                                      s.installed.begin() + static_cast<int64_t>(lastWhole)))) {
        ++lastSector;
        end = "the archive's last sector garbled";
      } else {
        EXPECT_NE(left, Left::Neither);
      }
      EXPECT_EQ(repairedAndRestored(s, run.after), s.original);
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
    SCOPED_TRACE(s.name);
    const RestoreRun clean = runRestore(s, {});
    ASSERT_EQ(clean.result.status, InstallStatus::Completed);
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
        if (r.status == InstallStatus::Completed) {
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
