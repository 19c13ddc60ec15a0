// Power cuts at each flush of an install: the sectors written since the previous
// flush are kept, dropped or scrambled, one by one. No record may point at data that
// was not flushed before the record was written.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/archive_check.h"
#include "tests/reliability/scenarios.h"
#include "tests/support/fixtures.h"

namespace vardelm::test {
namespace {

TEST(PowerCut, AtEveryFlushNoRecordPointsAtUnflushedData) {
  int64_t cuts = 0;
  int64_t torn = 0;
  int64_t scrambledIndexSectors = 0;
  for (const Scenario& scenario : representativeScenarios()) {
    SCOPED_TRACE(scenario.name);
    const PatchPackage package = cleanPackage(scenario);
    const InstallRun clean = runInstall(scenario, {});
    ASSERT_GE(clean.flushes, 1);
    const int64_t L = static_cast<int64_t>(scenario.archive.size());
    for (int64_t flush = 1; flush <= clean.flushes; ++flush) {
      for (const auto policy : {CrashPolicy::KeepAll, CrashPolicy::DropAll, CrashPolicy::KeepOrDrop,
                                CrashPolicy::KeepDropOrScramble}) {
        const int seeds = policy == CrashPolicy::KeepAll || policy == CrashPolicy::DropAll ? 1 : 40;
        for (int seed = 0; seed < seeds; ++seed) {
          SCOPED_TRACE("flush " + std::to_string(flush) + ", policy " +
                       std::to_string(static_cast<int>(policy)) + ", seed " + std::to_string(seed));
          FaultPlan plan;
          plan.kind = FaultPlan::Kind::PowerCut;
          plan.at = flush;
          plan.policy = policy;
          plan.seed = static_cast<uint64_t>(seed) * 7919 + static_cast<uint64_t>(flush);
          const InstallRun run = runInstall(scenario, plan);
          ++cuts;
          ASSERT_TRUE(run.result);
          EXPECT_NE(run.result->status, InstallStatus::Completed);
          if (policy != CrashPolicy::KeepDropOrScramble) {
            // No record points at data that was not flushed.
            EXPECT_EQ(checkAfterPowerCut(scenario.archive, package, run.after, kSectorSize, &torn),
                      "");
          } else {
            // Garbage can land only in sectors written since the last flush. At the
            // first flush (the payload's) those lie at or after the old end, so the index
            // is whole; later, a scrambled sector of the index is what a power cut
            // during the record rewrites can still do.
            const size_t firstDirty = static_cast<size_t>(L / kSectorSize * kSectorSize);
            if (flush == 1 && !package.payload.empty()) {
              ASSERT_GE(run.after.size(), firstDirty);
              EXPECT_TRUE(std::equal(run.after.begin(),
                                     run.after.begin() + static_cast<std::ptrdiff_t>(firstDirty),
                                     scenario.archive.begin()));
            } else {
              for (size_t s = 0; s < firstDirty; s += kSectorSize) {
                const size_t e = std::min(s + kSectorSize, scenario.archive.size());
                if (!std::equal(run.after.begin() + s, run.after.begin() + e,
                                scenario.archive.begin() + s) &&
                    !std::equal(run.after.begin() + s, run.after.begin() + e,
                                clean.after.begin() + s))
                  ++scrambledIndexSectors;
              }
            }
          }
          if (HasFailure()) return;
        }
      }
    }
  }
  std::printf(
      "[figures] simulated power cuts: %lld, fields torn across a sector: %lld, "
      "index sectors scrambled: %lld\n",
      static_cast<long long>(cuts), static_cast<long long>(torn),
      static_cast<long long>(scrambledIndexSectors));
}

// After a cut that tears nothing, installing again completes the install.
TEST(PowerCut, InstallingAgainAfterACutCompletes) {
  for (const Scenario& scenario : representativeScenarios()) {
    SCOPED_TRACE(scenario.name);
    const PatchPackage package = cleanPackage(scenario);
    for (int64_t flush = 1; flush <= 2; ++flush) {
      for (int seed = 0; seed < 10; ++seed) {
        FaultPlan plan;
        plan.kind = FaultPlan::Kind::PowerCut;
        plan.at = flush;
        plan.policy = CrashPolicy::KeepOrDrop;
        plan.seed = static_cast<uint64_t>(seed);
        const InstallRun run = runInstall(scenario, plan);
        MemoryFileSystem memory;
        memory.put(archivePath(kGameDir), run.after);
        EXPECT_EQ(applyPatch(kGameDir, package, nullptr, memory).status, InstallStatus::Completed);
        const Bytes done = *memory.get(archivePath(kGameDir));
        EXPECT_EQ(done, fullyPatched(run.after, package));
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
