// A straightforward reading of the install rules, kept for comparison only: each
// record's name is read with its own 260-byte read and compared with every manifest
// entry in turn, O(E x N). The write order is the core's (append, flush, then the
// records), so only the scan differs from applyPatch.
#pragma once

#include <cstdint>

#include "core/format/patch_file.h"
#include "core/install/apply_patch.h"

namespace vardelm::bench {

struct ReferenceRun {
  InstallResult result{InstallStatus::ArchiveNotOpened, 0};
  double scanSeconds = 0;   // the literal scan of the first measuredRecords records
  double writeSeconds = 0;  // append, flush, the record rewrites, flush
  int64_t measuredRecords = 0;
  int64_t totalRecords = 0;  // records the literal scan reads to the end
  // The scan's time scaled from the measured records to all of them, plus the writes.
  double estimatedSeconds() const;
};

// Runs the literal scan over at most scanLimit records (all when scanLimit < 0), then
// finds the remaining matches untimed by hashing, so that the writes are exactly those
// of a full run and can be timed as they are.
ReferenceRun referenceInstall(const PlatformPath& installDirectory, const PatchPackage& package,
                              int64_t scanLimit, const ProgressCallback& onProgress,
                              FileSystem& fs);

}  // namespace vardelm::bench
