// A few representative archives and patches, and one install of them through a file
// system that may fail, for the fault and power-cut tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/format/patch_file.h"
#include "core/install/apply_patch.h"
#include "tests/support/fault_fs.h"

namespace vardelm::test {

struct Scenario {
  std::string name;
  Bytes archive;
  Bytes patch;
};

// Scattered matches with one name missing; names repeated in the index and in the
// manifest; an empty payload; an index larger than one read; no name matching.
std::vector<Scenario> representativeScenarios();

inline const char kGameDir[] = "/game";
inline const char kPatchPath[] = "/downloads/New.patch";

struct InstallRun {
  std::optional<PatchPackage> package;  // as the faulty reader read it
  std::optional<InstallResult> result;  // null when the patch was not read
  Bytes after;                          // the archive afterwards
  std::vector<int> progress;
  int64_t operations = 0;
  int64_t flushes = 0;
  std::vector<Op> failed;  // what the plan failed
  bool cutBackFailed = false;
};

// readPatch then applyPatch, both through one FaultFileSystem over a MemoryFileSystem
// holding the scenario's archive and patch.
InstallRun runInstall(const Scenario& scenario, const FaultPlan& plan);

// The package read without faults.
PatchPackage cleanPackage(const Scenario& scenario);

// Every power cut a run of `flushes` flushes can meet: at each flush, under each crash
// policy, the random ones with `seeds` seeds each; and the plan told in a line.
std::vector<FaultPlan> powerCuts(int64_t flushes, int seeds);
std::string describe(const FaultPlan& plan);

}  // namespace vardelm::test
