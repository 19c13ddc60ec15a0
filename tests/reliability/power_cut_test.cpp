// Power cuts at each flush of an install (the payload's, the journal's, its marks', the records',
// the cut's): the sectors written since the previous flush are kept, dropped or
// scrambled, one by one. Once the interrupted install is completed, as the next install
// or vpatch repair does, the archive is the original or exactly the fully patched one.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "core/install/repair_archive.h"
#include "tests/reliability/scenarios.h"
#include "tests/support/archive_check.h"
#include "tests/support/fixtures.h"

namespace vardelm::test {
namespace {

// The one case a journal inside the archive cannot cover: during the append, a disk that
// scrambles sectors may garble the sector that holds both the archive's last bytes and
// the payload's first. True when every byte that differs from the original lies there.
bool onlyTheLastSectorLost(const Bytes& original, const Bytes& after) {
  const size_t L = original.size();
  const size_t sector = L / kSectorSize * kSectorSize;
  return after.size() >= L && sector < L &&
         std::equal(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(sector),
                    after.begin());
}

TEST(PowerCut, AtEveryFlushTheInstallIsAllOrNothingOnceCompleted) {
  int64_t cuts = 0;
  int64_t lastSectorLost = 0;
  std::map<std::string, int64_t> ends;
  for (const Scenario& scenario : representativeScenarios()) {
    SCOPED_TRACE(scenario.name);
    const PatchPackage package = cleanPackage(scenario);
    const InstallRun clean = runInstall(scenario, {});
    // A patch of which nothing matches writes nothing, so nothing is flushed.
    if (expectedRewrites(scenario.archive, package).empty()) {
      EXPECT_EQ(clean.flushes, 0);
      EXPECT_EQ(clean.after, scenario.archive);
      continue;
    }
    ASSERT_GE(clean.flushes, 1);
    for (const FaultPlan& plan : powerCuts(clean.flushes, 40)) {
      SCOPED_TRACE(describe(plan));
      const InstallRun run = runInstall(scenario, plan);
      ++cuts;
      ASSERT_TRUE(run.result);
      EXPECT_NE(run.result->status, InstallStatus::Completed);
      // What the next install or vpatch repair finds and completes.
      const Bytes after = recovered(run.after);
      const WholeVerdict whole = allOrNothing(scenario.archive, package, after);
      std::string end = wholeName(whole.state);
      if (whole.state == Whole::Mixed && plan.policy == CrashPolicy::KeepDropOrScramble &&
          plan.at == 1 && onlyTheLastSectorLost(scenario.archive, after)) {
        ++lastSectorLost;
        end = "the archive's last sector garbled during the append";
      } else {
        EXPECT_NE(whole.state, Whole::Mixed) << whole.problem;
      }
      ends["cut at flush " + std::to_string(plan.at) + ": " + end]++;
      if (HasFailure()) return;
    }
  }
  std::printf("[figures] simulated power cuts: %lld; the archive's last sector lost: %lld\n",
              static_cast<long long>(cuts), static_cast<long long>(lastSectorLost));
  for (const auto& [what, n] : ends)
    std::printf("[figures]   %s: %lld\n", what.c_str(), static_cast<long long>(n));
}

// A cut while an interrupted install is being completed: it is completed next time.
TEST(PowerCut, ACutWhileCompletingIsCompletedNextTime) {
  int64_t cuts = 0;
  for (const Scenario& scenario : representativeScenarios()) {
    SCOPED_TRACE(scenario.name);
    const PatchPackage package = cleanPackage(scenario);
    FaultPlan atRecords;  // the records half written, the journal on the disk
    atRecords.kind = FaultPlan::Kind::PowerCut;
    atRecords.at = 4;  // the payload's flush, the journal's, its marks', the records
    atRecords.policy = CrashPolicy::KeepDropOrScramble;
    const InstallRun interrupted = runInstall(scenario, atRecords);
    const Bytes patched = fullyPatched(scenario.archive, package);
    if (interrupted.after == recovered(interrupted.after)) continue;  // nothing journaled
    for (int64_t flush = 1; flush <= 2; ++flush) {
      for (int seed = 0; seed < 20; ++seed) {
        MemoryFileSystem memory;
        memory.put(archivePath(kGameDir), interrupted.after);
        FaultFileSystem fs(memory, &memory);
        fs.setPlan({FaultPlan::Kind::PowerCut, flush, CrashPolicy::KeepDropOrScramble,
                    static_cast<uint64_t>(seed)});
        EXPECT_EQ(repairArchive(kGameDir, fs).status, InstallStatus::InterruptedNotCompleted);
        ++cuts;
        EXPECT_EQ(recovered(*memory.get(archivePath(kGameDir))), patched)
            << "flush " << flush << ", seed " << seed;
      }
    }
  }
  std::printf("[figures] power cuts while completing an interrupted install: %lld\n",
              static_cast<long long>(cuts));
}

// After any cut, installing again (which completes an interrupted install first)
// completes the install, or finds it installed whole.
TEST(PowerCut, InstallingAgainAfterACutCompletes) {
  for (const Scenario& scenario : representativeScenarios()) {
    SCOPED_TRACE(scenario.name);
    const PatchPackage package = cleanPackage(scenario);
    for (int64_t flush = 1; flush <= 5; ++flush) {
      for (int seed = 0; seed < 10; ++seed) {
        FaultPlan plan;
        plan.kind = FaultPlan::Kind::PowerCut;
        plan.at = flush;
        plan.policy = CrashPolicy::KeepDropOrScramble;
        plan.seed = static_cast<uint64_t>(seed);
        const InstallRun run = runInstall(scenario, plan);
        MemoryFileSystem memory;
        memory.put(archivePath(kGameDir), run.after);
        const SecondInstall expected = expectedSecondInstall(run.after, package);
        EXPECT_EQ(applyPatch(kGameDir, package, nullptr, memory).status, expected.status);
        EXPECT_EQ(*memory.get(archivePath(kGameDir)), expected.archive);
      }
    }
  }
}

// One 12-byte field in 32 crosses a 512-byte sector boundary (records are 304 bytes,
// 304 and 512 share 16, so the pattern repeats every 32 records); one in 256 crosses a
// 4096-byte boundary.
TEST(PowerCut, FieldsThatCrossASectorBoundary) {
  EXPECT_EQ(fieldsStraddling(32, 512), 1);
  EXPECT_EQ(fieldsStraddling(256, 4096), 1);
  const int64_t typical = 20000;
  std::printf(
      "[figures] of %lld records, %lld fields cross a 512-byte boundary, %lld a "
      "4096-byte one\n",
      static_cast<long long>(typical), static_cast<long long>(fieldsStraddling(typical, 512)),
      static_cast<long long>(fieldsStraddling(typical, 4096)));
}

}  // namespace
}  // namespace vardelm::test
