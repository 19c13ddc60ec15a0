// Installing a patch into the game's archive.
#pragma once

#include <cstdint>
#include <functional>

#include "core/format/archive_format.h"
#include "core/format/patch_file.h"
#include "core/install/install_result.h"
#include "core/platform/file_system.h"

namespace vardelm {

// Called once per rewritten record, before it is written, with 0..100.
using ProgressCallback = std::function<void(int percent)>;

// Opens installDirectory's Data.qpk for writing (openArchiveForInstall: an empty
// directory is refused, never taken for the root of a drive), takes its install lock
// (install_lock.h), completes an install cut short there before (install_journal.h),
// runs the admission (install_admission.h: admitInstall, the dry run's own checks, which
// writes nothing), and writes in the order and with the invariant of docs/DESIGN.md,
// "The write order and its invariant".
InstallResult applyPatch(const PlatformPath& installDirectory, const PatchPackage& package,
                         const ProgressCallback& onProgress, FileSystem& fs = platformFileSystem());

// done / total as a whole percentage, truncated: the division comes first.
int progressPercent(int32_t done, int32_t total);

}  // namespace vardelm
