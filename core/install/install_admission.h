// The first step of every install, and all of a dry run: with the plan of which records
// the patch rewrites (install_plan.h), make every check the install makes before it
// writes anything of its patch. One function (admitInstall) holds
// those checks, so the dry run foresees what the install meets, and applyPatch carries
// out exactly the plan a dry run shows.
#pragma once

#include <cstdint>
#include <vector>

#include "core/format/archive_format.h"
#include "core/format/patch_file.h"
#include "core/install/install_journal.h"
#include "core/install/install_lock.h"
#include "core/install/install_plan.h"
#include "core/install/install_result.h"
#include "core/install/repair_archive.h"
#include "core/platform/file_handle.h"

namespace vardelm {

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

// What the install met before it looked at its patch, in its order: its own open of the
// archive, the install lock, the completion of an install cut short there before. The
// dry run foresees each.
struct InstallStart {
  bool opened = false;
  FileFailure openFailure;               // why the install's open failed
  LockResult lock = LockResult::Failed;  // Taken: the install holds it (or would)
  Recovery recovery = Recovery::NothingPending;
  bool interruptedRestore = false;  // the journal found was a restore's
  bool restoreRunning = false;      // the lock's holder is a restore
  // The bytes the completion cuts off the archive's end, which the volume then has
  // free; the dry run measures the free space before that cut.
  int64_t freedByRecovery = 0;
};

// The install's start on the archive its own open gave (null when that failed): the
// install lock, taken through lock (archive's), then the completion of an install cut
// short there before, whose records are half rewritten. Nothing else is written.
InstallStart startInstall(FileHandle& archive, InstallLock& lock);

// What the install's start would meet, foreseen with nothing written, for a dry run: the
// install's own open tried and closed again (archiveAccess), so that an archive that only
// reads is foreseen as not opened; the archive opened for reading only; a look at the lock
// (one that cannot be looked at is foreseen free: the install's patience covers a look);
// a pending install seen through completedView, so the admission reads the archive as its
// completion will leave it, with the journal's length added to the space it frees. Never
// copied: completed reads through archive.
struct ForeseenStart {
  ForeseenStart(const PlatformPath& installDirectory, FileSystem& fs);
  ForeseenStart(const ForeseenStart&) = delete;
  ForeseenStart& operator=(const ForeseenStart&) = delete;
  // The archive as the admission is to read it.
  FileHandle& seen() { return completed.isNull() ? archive : completed; }

  InstallStart state;
  ArchiveAccess access = ArchiveAccess::NotOpened;
  ArchiveActivity activity;
  FileHandle archive;
  FileHandle completed;
};

// What the install's start answers, as the status it stops with: ArchiveNotOpened,
// AnotherInstall, LockFailed, JournalDamaged, ArchiveUnreadable (the completion's read
// failed) or InterruptedNotCompleted (its write did), with the archive's failure in
// result; none when it goes on (result.completedInterrupted when it completed an
// install cut short first). The admission's first check, and all of repairArchive's.
// result.journalRemains says whether the failed completion left its journal.
Refusal startStatus(const InstallStart& state, FileHandle& archive, InstallResult& result);

// After a failed write: whether the archive still ends in a journal the next install or
// vpatch repair completes (or none could be looked for, the reads failing too).
bool journalLeft(FileHandle& archive);

// Whether the install writes anything of its patch.
enum class AdmissionVerdict {
  Write,         // it goes on: payload, journal, records
  WriteNothing,  // it ends with the admission's result; nothing of this patch is written
};

struct Admission {
  AdmissionVerdict verdict;
  // Write: what applyPatch returns once every write has succeeded. WriteNothing: what it
  // returns at once.
  InstallResult result;
  InstallPlan plan;                // rewrites only for Write
  std::vector<FieldWrite> writes;  // the planned records' new fields, in index order
  int64_t journalLength = 0;       // the journal's bytes after the payload
};

// Where the payload is searched for the journal's mark: the install leaves it to the
// copy, which refuses it in the very bytes it writes (the patch is shared for writing: no
// earlier look could stand for them); the dry run reads the whole payload here to foresee
// that refusal. The records' new fields are searched here in both.
enum class MarkSearch { InCopy, InAdmission };

// Every check an install makes after its open, its lock and the completion of an
// interrupted install, before it writes anything of this patch, in the install's order
// (the order and each check: docs/DESIGN.md, "The way of one install", 3). archive is the
// archive as the completion leaves it (the dry run's completedView), read and never
// written; directory and fs give the free space. A new refusal goes here, and the dry run
// foresees it.
Admission admitInstall(FileHandle& archive, const InstallStart& state, const PatchPackage& package,
                       const PlatformPath& directory, FileSystem& fs,
                       MarkSearch search = MarkSearch::InCopy);

struct DryRun {
  ArchiveAccess access;      // how the install's own open would go
  ArchiveActivity activity;  // a pending install, the lock, as a reader sees them
  Admission admission;
};

// Whether the payload on its own holds the journal's mark, searched as the copy searches
// it: PatchHoldsJournalMark when it does (every install that writes it refuses it,
// whatever the archive), PatchShrank or PatchReadFailed when it cannot be read whole,
// none otherwise and for an empty manifest (installed by writing nothing).
Refusal payloadMarkAdmission(const PatchPackage& package);

// The install's admission foreseen, reading only: archiveAccess for its open, a look at
// the lock (a lock that cannot be looked at is foreseen free), and the archive as
// completing a pending install would leave it (completedView).
DryRun dryRunInstall(const PlatformPath& installDirectory, const PatchPackage& package,
                     FileSystem& fs = platformFileSystem());

// Why each entry of the package rewrites a record or does not, one per entry; empty
// when the install would write nothing.
std::vector<EntryUse> entryUses(const Admission& admission, const std::vector<PatchEntry>& entries);

}  // namespace vardelm
