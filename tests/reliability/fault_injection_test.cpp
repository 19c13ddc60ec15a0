// Every file operation of an install, failed in turn: once, from then on, and as a
// short write. Whatever fails, the result says what the archive is; once an interrupted
// install is completed (as the next install or vpatch repair does), the archive is the
// original or exactly the fully patched one, never a mix; and installing again completes
// the install.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "core/format/patch_reader.h"
#include "core/install/install_admission.h"
#include "core/install/install_outcome.h"
#include "tests/reliability/scenarios.h"
#include "tests/support/archive_check.h"
#include "tests/support/fixtures.h"

namespace vardelm::test {
namespace {

const char* kindName(FaultPlan::Kind kind) {
  switch (kind) {
    case FaultPlan::Kind::FailOnce:
      return "fail once";
    case FaultPlan::Kind::FailFromThenOn:
      return "fail from then on";
    case FaultPlan::Kind::ShortWrite:
      return "short write";
    default:
      return "?";
  }
}

const char* statusName(InstallStatus status) {
  switch (status) {
    case InstallStatus::Completed:
      return "completed";
    case InstallStatus::ArchiveNotOpened:
      return "archive not opened";
    case InstallStatus::ArchiveUnreadable:
      return "archive unreadable";
    case InstallStatus::AnotherInstall:
      return "another install";
    case InstallStatus::LockFailed:
      return "lock failed";
    case InstallStatus::ArchiveTooLarge:
      return "archive too large";
    case InstallStatus::PayloadWriteFailed:
      return "append failed";
    case InstallStatus::RecordWriteFailed:
      return "record write failed";
    case InstallStatus::NotEnoughSpace:
      return "not enough space";
    case InstallStatus::InterruptedNotCompleted:
      return "interrupted install not completed";
    case InstallStatus::PatchShrank:
      return "patch shrank";
    case InstallStatus::PatchReadFailed:
      return "patch read failed";
    case InstallStatus::PatchHoldsJournalMark:
      return "patch holds the journal's mark";
    case InstallStatus::JournalDamaged:
      return "damaged journal";
    case InstallStatus::NothingMatched:
      return "nothing matched";
    case InstallStatus::AlreadyInstalled:
      return "already installed";
    case InstallStatus::BackupUnreadable:
    case InstallStatus::BackupDamaged:
    case InstallStatus::BackupOfAnotherArchive:
    case InstallStatus::ArchiveChangedSinceBackup:
    case InstallStatus::ArchiveShorterThanBackup:
      return "a restore's refusal";
    case InstallStatus::Restored:
      return "restored";
    case InstallStatus::ArchiveRead:
      return "a backup's read";
    case InstallStatus::ArchiveIncomplete:
      return "a backup's refusal";
  }
  return "?";
}

// What a clean install of package into archive ends with.
InstallStatus cleanStatus(const Bytes& archive, const PatchPackage& package) {
  return expectedSecondInstall(archive, package).status;
}

// Installing again, without faults, from whatever the faulty run left.
void expectSecondInstallCompletes(const Bytes& after, const PatchPackage& package) {
  MemoryFileSystem memory;
  memory.put(archivePath(kGameDir), after);
  const InstallResult again = applyPatch(kGameDir, package, nullptr, memory);
  const SecondInstall expected = expectedSecondInstall(after, package);
  EXPECT_EQ(again.status, expected.status);
  const Bytes done = *memory.get(archivePath(kGameDir));
  EXPECT_EQ(done, expected.archive);
  if (expected.status != InstallStatus::Completed) return;
  const Bytes before = recovered(after);
  // Every matched record now points at the payload's copy appended last.
  const auto rewrites = expectedRewrites(before, package);
  const std::vector<IndexRecord> index = decodeIndex(done);
  for (const ExpectedRewrite& r : rewrites)
    EXPECT_EQ(index[static_cast<size_t>(r.record)].dataOffset,
              static_cast<uint32_t>(before.size()) + static_cast<uint32_t>(r.payloadOffset));
}

TEST(FaultInjection, EveryOperationFailedInTurnLeavesASoundArchive) {
  int64_t injected = 0;
  std::map<std::string, int64_t> outcomes;
  std::map<std::string, int64_t> wholes;
  for (const Scenario& scenario : representativeScenarios()) {
    SCOPED_TRACE(scenario.name);
    const PatchPackage package = cleanPackage(scenario);
    const InstallRun clean = runInstall(scenario, {});
    ASSERT_TRUE(clean.result);
    ASSERT_EQ(clean.result->status, cleanStatus(scenario.archive, package));
    ASSERT_EQ(clean.after, fullyPatched(scenario.archive, package));
    const int64_t k = clean.operations;
    ASSERT_GT(k, 5);

    for (const auto kind : {FaultPlan::Kind::FailOnce, FaultPlan::Kind::FailFromThenOn,
                            FaultPlan::Kind::ShortWrite}) {
      for (int64_t n = 1; n <= k; ++n) {
        SCOPED_TRACE(std::string(kindName(kind)) + " at operation " + std::to_string(n));
        FaultPlan plan;
        plan.kind = kind;
        plan.at = n;
        const InstallRun run = runInstall(scenario, plan);
        ASSERT_FALSE(run.failed.empty()) << "the fault never struck";
        ++injected;
        // A fault fails a read, never changes what it reads: the clean package stands for
        // the faulty run's (whose payload could only be read through the faults).
        EXPECT_EQ(checkOutcome(scenario.archive, package, run.result, run.after, run.cutBackFailed),
                  "");
        // Once an interrupted install is completed, all of the install or none of it.
        const WholeVerdict whole = allOrNothing(scenario.archive, package, recovered(run.after));
        EXPECT_NE(whole.state, Whole::Mixed) << whole.problem;
        wholes[wholeName(whole.state)]++;
        // A failure the install could not absorb is never reported as success.
        const Outcome outcome = outcomeOf(run.result);
        if (run.after != clean.after) {
          EXPECT_NE(outcome, Outcome::Installed);
          EXPECT_NE(outcome, Outcome::PartlyInstalled);
        }
        outcomes[std::string(kindName(kind)) + " -> " +
                 (run.result ? statusName(run.result->status) : "patch unreadable")]++;
        expectSecondInstallCompletes(run.after, package);
        if (HasFailure()) return;
      }
    }
  }
  std::printf("[figures] faults injected: %lld\n", static_cast<long long>(injected));
  for (const auto& [what, n] : outcomes)
    std::printf("[figures]   %s: %lld\n", what.c_str(), static_cast<long long>(n));
  for (const auto& [what, n] : wholes)
    std::printf("[figures]   then completed, the archive is %s: %lld\n", what.c_str(),
                static_cast<long long>(n));
}

// The same loop over the platform's own file system (POSIX natively, Win32 under
// Wine), so its truncation and flushes are the ones that restore the archive.
TEST(FaultInjection, OnThePlatformFileSystemToo) {
  const Scenario scenario = representativeScenarios().front();
  const PatchPackage package = cleanPackage(scenario);
  TempDir dir;
  const std::string patch = dir.file("New.patch");
  const std::string archive = archivePath(dir.text());
  writeFile(patch, scenario.patch);
  int64_t k = 0;
  {
    writeFile(archive, scenario.archive);
    FaultFileSystem fs(platformFileSystem());
    ASSERT_EQ(applyPatch(dir.text(), *readPatch(patch, fs), nullptr, fs).status,
              InstallStatus::Completed);
    k = fs.count();
  }
  for (const auto kind :
       {FaultPlan::Kind::FailOnce, FaultPlan::Kind::FailFromThenOn, FaultPlan::Kind::ShortWrite}) {
    for (int64_t n = 1; n <= k; ++n) {
      SCOPED_TRACE(std::string(kindName(kind)) + " at operation " + std::to_string(n));
      writeFile(archive, scenario.archive);
      FaultFileSystem fs(platformFileSystem());
      fs.setPlan({kind, n});
      const auto read = readPatch(patch, fs);
      std::optional<InstallResult> result;
      if (read) result = applyPatch(dir.text(), *read, nullptr, fs);
      const auto& failed = fs.failed();
      const bool cutBackFailed =
          std::find(failed.begin(), failed.end(), Op::Truncate) != failed.end();
      const Bytes after = readFile(archive);
      EXPECT_EQ(checkOutcome(scenario.archive, package, result, after, cutBackFailed), "");
      const WholeVerdict whole = allOrNothing(scenario.archive, package, recovered(after));
      EXPECT_NE(whole.state, Whole::Mixed) << whole.problem;
      EXPECT_EQ(readFile(patch), scenario.patch);
      if (HasFailure()) return;
    }
  }
}

// The operation counts that the loop above walks through, pinned for one scenario so a
// change in how the install reaches the file shows up here first.
TEST(FaultInjection, CountsTheOperationsOfAnInstall) {
  const Scenario scenario = representativeScenarios().front();
  const InstallRun clean = runInstall(scenario, {});
  EXPECT_EQ(clean.flushes, 5);  // the payload, the journal, its marks, the records, the cut
  EXPECT_GT(clean.operations, 10);
  std::printf("[figures] operations of the '%s' install: %lld\n", scenario.name.c_str(),
              static_cast<long long>(clean.operations));
}

// A disk that fills up in the middle of the append (its free figure, read just
// before, no longer true): the archive is cut back, and the cause is a full disk.
TEST(FaultInjection, FullDiskDuringTheAppendRestoresTheArchive) {
  for (const Scenario& scenario : representativeScenarios()) {
    const PatchPackage package = cleanPackage(scenario);
    // Nothing is appended for a patch of which no member matches.
    if (package.payload.size() < 2 || expectedRewrites(scenario.archive, package).empty()) continue;
    SCOPED_TRACE(scenario.name);
    for (const int64_t room :
         {int64_t{0}, int64_t{1}, package.payload.size() / 2, package.payload.size() - 1}) {
      MemoryFileSystem memory;
      memory.put(archivePath(kGameDir), scenario.archive);
      memory.setCapacity(static_cast<int64_t>(scenario.archive.size()) + room);
      memory.setFreeBytesFigure(package.payload.size() + (int64_t{1} << 20));
      const InstallResult result = applyPatch(kGameDir, package, nullptr, memory);
      EXPECT_EQ(result.status, InstallStatus::PayloadWriteFailed);
      EXPECT_EQ(result.failure.kind, FailureKind::NoSpace);
      EXPECT_EQ(outcomeOf(result), Outcome::DiskFull);
      // The free space the install needs in all: the payload and, with records to
      // rewrite, their journal after it.
      EXPECT_GE(result.bytesNeeded, static_cast<int64_t>(package.payload.size()));
      EXPECT_EQ(result.bytesNeeded,
                dryRunInstall(kGameDir, package, memory).admission.result.bytesNeeded);
      EXPECT_EQ(result.installedCount, 0);
      EXPECT_EQ(*memory.get(archivePath(kGameDir)), scenario.archive);
    }
  }
}

// Regression: a read error in the patch after its signature read as zeros, so the
// count became 0 and an install of nothing was reported as "安装成功".
TEST(FaultInjection, AReadErrorInThePatchIsAFailedRead) {
  const Scenario scenario = representativeScenarios().front();
  MemoryFileSystem memory;
  memory.put(kPatchPath, scenario.patch);
  FaultFileSystem probe(memory);
  ASSERT_TRUE(readPatch(kPatchPath, probe));
  int reads = 0;
  for (int64_t n = 1; n <= probe.count(); ++n) {
    if (probe.log()[static_cast<size_t>(n - 1)] != Op::Read) continue;
    ++reads;
    FaultFileSystem fs(memory);
    fs.setPlan({FaultPlan::Kind::FailOnce, n});
    EXPECT_FALSE(readPatch(kPatchPath, fs)) << "read " << reads << " failed";
  }
  EXPECT_EQ(reads, 2);  // the header, the manifest: the payload stays where it lies
}

}  // namespace
}  // namespace vardelm::test
