/*
 * Makes archives and patches in memory, installs one through a file system that can fail, and
 * lists the power cuts to try on it. A scenario holds plain bytes, so each run copies them into a
 * new in-memory store and no run sees another's damage. A plan made here is carried out by the
 * fault layer during a run, and the run's record keeps what the test then judges.
 */
#include "tests/reliability/scenarios.h"

#include <algorithm>

#include "core/format/patch_reader.h"
#include "tests/support/fixtures.h"

namespace vardelm::test {

namespace {

// The shift by i >> 8 keeps 256-byte blocks from repeating: with seed 7, byte 0 is 7 but byte 256
// is 8, so data moved by a whole block shows.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
  return out;
}

std::vector<TestRecord> numbered(int count) {
  std::vector<TestRecord> records;
  for (int k = 0; k < count; ++k)
    records.push_back({"data\\m" + std::to_string(k) + ".dds", 100000 + k, k, -k});
  return records;
}

}  // namespace

std::vector<Scenario> representativeScenarios() {
  std::vector<Scenario> out;
  {
    // Five entries, four of them in a 40-record index, scattered; one name missing.
    const std::string manifest =
        "data\\m31.dds|0|1|2\r\ndata\\m3.dds|700|3|4\r\nnot\\there.dds|900|5|6\r\n"
        "data\\m17.dds|1200|7|8\r\ndata\\m39.dds|1999|9|10\r\n";
    // The m39 entry meets two limits at once: the last of the 40 records, and offset 1999, the
    // last byte of the 2000-byte payload.
    out.push_back({"scattered", archiveBytes(numbered(40), pattern(3000, 7)),
                   patchBytes(5, pattern(2000, 99), manifest)});
  }
  {
    // X twice in the index, X twice in the manifest: both records from the first X.
    const std::vector<TestRecord> records = {
        {"X", 1, 1, 1}, {"Y", 2, 2, 2}, {"X", 3, 3, 3}, {"Z", 4, 4, 4}};
    out.push_back({"repeated names", archiveBytes(records, pattern(600, 3)),
                   patchBytes(3, pattern(300, 5), "X|0|10|11\r\nX|100|12|13\r\nZ|200|14|15\r\n")});
  }
  {
    // Both members empty, at the payload's end: an offset past it would be refused.
    out.push_back({"empty payload", archiveBytes(numbered(6), pattern(100, 1)),
                   patchBytes(2, {}, "data\\m4.dds|0|1|1\r\ndata\\m1.dds|0|2|2\r\n")});
  }
  {
    // More records than the index is read in at once.
    out.push_back({"large index", archiveBytes(numbered(5000), pattern(512, 9)),
                   patchBytes(3, pattern(4096, 11),
                              "data\\m4999.dds|0|1|1\r\ndata\\m10.dds|10|2|2\r\n"
                              "data\\m4500.dds|4000|3|3\r\n")});
  }
  {
    out.push_back({"no match", archiveBytes(numbered(8), pattern(64, 2)),
                   patchBytes(2, pattern(50, 4), "a|0|1|1\r\nb|1|2|2\r\n")});
  }
  return out;
}

InstallRun runInstall(const Scenario& scenario, const FaultPlan& plan) {
  MemoryFileSystem memory;
  memory.put(archivePath(kGameDir), scenario.archive);
  memory.put(kPatchPath, scenario.patch);
  // The files were put straight into memory, so the plan can only touch the reading and the
  // install.
  FaultFileSystem fs(memory, &memory);
  fs.setPlan(plan);
  InstallRun run;
  run.package = readPatch(kPatchPath, fs);
  if (run.package)
    run.result = applyPatch(
        kGameDir, *run.package, [&run](int p) { run.progress.push_back(p); }, fs);
  // Read from memory and not through fs, so a fault still in force cannot hide what the archive
  // holds.
  run.after = *memory.get(archivePath(kGameDir));
  // Both counts cover readPatch as well as applyPatch, since the two share fs.
  run.operations = fs.count();
  run.flushes = fs.count(Op::Flush);
  run.failed = fs.failed();
  run.cutBackFailed =
      std::find(run.failed.begin(), run.failed.end(), Op::Truncate) != run.failed.end();
  return run;
}

PatchPackage cleanPackage(const Scenario& scenario) {
  MemoryFileSystem memory;
  memory.put(kPatchPath, scenario.patch);
  // Throws when the patch does not read.
  return readPatch(kPatchPath, memory).value();
}

std::vector<FaultPlan> powerCuts(int64_t flushes, int seeds) {
  std::vector<FaultPlan> plans;
  for (int64_t flush = 1; flush <= flushes; ++flush) {
    for (const auto policy : {CrashPolicy::KeepAll, CrashPolicy::DropAll, CrashPolicy::KeepOrDrop,
                              CrashPolicy::KeepDropOrScramble}) {
      const bool random = policy != CrashPolicy::KeepAll && policy != CrashPolicy::DropAll;
      // Policies without chance need one plan per flush: 3 flushes with 4 seeds give 3 * (1 + 1 +
      // 4 + 4) = 30 plans.
      for (int seed = 0; seed < (random ? seeds : 1); ++seed) {
        FaultPlan plan;
        plan.kind = FaultPlan::Kind::PowerCut;
        plan.at = flush;
        plan.policy = policy;
        // Differs for each pair of seed and flush up to 7919 flushes: seed 2 at flush 3 gives
        // 15841.
        plan.seed = static_cast<uint64_t>(seed) * 7919 + static_cast<uint64_t>(flush);
        plans.push_back(plan);
      }
    }
  }
  return plans;
}

std::string describe(const FaultPlan& plan) {
  return "flush " + std::to_string(plan.at) + ", policy " +
         std::to_string(static_cast<int>(plan.policy)) + ", seed " + std::to_string(plan.seed);
}

}  // namespace vardelm::test
