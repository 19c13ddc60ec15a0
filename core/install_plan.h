// The first step of every install, and all of a dry run: scan the archive's index
// without writing, decide which records the patch rewrites and whether the install may
// go ahead. applyPatch carries out exactly the plan a dry run shows.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/archive_format.h"
#include "core/file_handle.h"
#include "core/install_result.h"
#include "core/patch_file.h"

namespace vardelm {

// One record the install rewrites (records counted from 0, entries too), with its field's
// bytes as the archive holds them before the install (the journal keeps the new ones:
// nothing puts these back; they tell what the install would change).
struct RecordRewrite {
  int32_t record;
  int32_t entry;
  std::array<uint8_t, kRecordFieldSize> currentField;
};

struct InstallPlan {
  int64_t archiveLength = -1;
  int32_t entryCount = 0;               // E as the archive states it
  std::vector<RecordRewrite> rewrites;  // in index order
  bool scanStopped = false;             // the scan ended once as many records as entries matched
  bool readFailed = false;
};

// A record matches the first manifest entry of the same name; the scan stops once N
// records matched, or at the first record not wholly inside the archive.
InstallPlan planInstall(FileHandle& archive, const std::vector<PatchEntry>& entries);

// Whether an install of payloadSize bytes by this plan may go ahead (Completed) or is
// refused before anything is written (ArchiveUnreadable, ArchiveTooLarge).
InstallStatus admissionOf(const InstallPlan& plan, int64_t payloadSize);

struct DryRun {
  InstallPlan plan;      // without rewrites when the install would be refused
  InstallResult result;  // what applyPatch returns when every write succeeds
};

// The plan of installing the package into the open archive, and its predicted result.
DryRun dryRunInstall(FileHandle& archive, const PatchPackage& package);

// How the install's own open of an archive would go (openArchiveForInstall).
enum class ArchiveAccess {
  Installable,  // it opens for reading and writing
  ReadOnly,     // only for reading: a read-only file or medium, no right to write, or
                // another program holding it with read sharing only (a running game)
  NotOpened,    // not even for reading: no such file, or an empty directory
};

// Tries the install's own open of installDirectory's Data.qpk and closes it again with
// nothing written; when that fails, tries a plain read to tell why. *failure, when given,
// gets the reason the install's open failed (kind None when it did not).
ArchiveAccess archiveAccess(const PlatformPath& installDirectory,
                            FileSystem& fs = platformFileSystem(), FileFailure* failure = nullptr);

enum class EntryUse {
  Used,             // the entry rewrites a record
  SameNameEarlier,  // an earlier entry has its name and wins
  ScanStopped,      // the scan stopped before a record of its name came
  NoRecord,         // no record inside the archive has its name
};

// Why each entry of the package rewrites a record or does not, one per entry; empty
// when the install would be refused.
std::vector<EntryUse> entryUses(const DryRun& run, const std::vector<PatchEntry>& entries);

}  // namespace vardelm
