// What an install did, or what its dry run predicts it will do.
#pragma once

#include <cstdint>
#include <optional>

#include "core/platform/file_system.h"

namespace vardelm {

enum class InstallStatus {
  Completed,                // every matched record rewritten (possibly fewer than N matched)
  ArchiveNotOpened,         // the archive is untouched
  AnotherInstall,           // another install holds the archive's lock; untouched
  LockFailed,               // the archive's lock could not be taken at all; untouched
  ArchiveUnreadable,        // reading the index failed; the archive is untouched
  ArchiveTooLarge,          // its length is unknown, the payload would pass 4 GiB, or a data
                            // offset would be 2^32 or more; untouched
  PayloadWriteFailed,       // the append failed and the archive was cut back to its length
  RecordWriteFailed,        // stopped at a record, or could not cut the journal off: the journal
                            // stays, and the next install or repair completes this one
  InterruptedNotCompleted,  // an earlier install cut short could not be completed (a write
                            // failed); nothing of this patch was written
  // The archive ends in the damaged journal of an install cut short: its records may be
  // half rewritten, and nothing can tell which. Nothing was written.
  JournalDamaged,
  // The patch changed under the install: it ended before its payload had been copied
  // (PatchShrank) or a read of it failed (PatchReadFailed). The archive was cut back to
  // its length: the patch did not read, no record was rewritten.
  PatchShrank,
  PatchReadFailed,
  // The payload (or a record field the patch gives) holds the journal's mark, which only
  // a journal of ours may carry: written, a cut at the right byte would leave what reads
  // as an interrupted install for the next install or repair to complete. Refused before
  // the mark was written; the archive was cut back to its length, as for a patch that
  // did not read.
  PatchHoldsJournalMark,
  // The volume has less room for this user than the payload and its journal; untouched.
  NotEnoughSpace,
  // No record has a name of the patch's (which lists at least one): nothing of it is
  // written, as nothing would be installed.
  NothingMatched,
  // The archive holds this patch already: every record it would rewrite points at a copy
  // of its payload with the entry's values. Nothing written; installedCount counts
  // those records.
  AlreadyInstalled,
  // vpatch restore's refusals, nothing written: the backup file did not open or read
  // (failure is then the backup's); it is cut or damaged (its checksum fails); it was made
  // of another archive (another record count, or most names differ); the archive's header,
  // a name or its data changed since (restoring the old index would point into changed
  // bytes); the archive is shorter than it was at the backup.
  BackupUnreadable,
  BackupDamaged,
  BackupOfAnotherArchive,
  ArchiveChangedSinceBackup,
  ArchiveShorterThanBackup,
  // vpatch backup's refusal, nothing written: the archive is shorter than its header and
  // record count, its index passes its end, or a record points past it (a copy cut short),
  // and no backup of it could be restored.
  ArchiveIncomplete,
  // vpatch restore's success: the archive is the backup's, byte for byte (restored now,
  // or found so already).
  Restored,
  // vpatch backup's archive side: the archive was read whole under the lock (what became
  // of the backup file: BackupResult::write).
  ArchiveRead,
};

// A check's answer before or during an install: the status that stops it, or none (it goes
// on). Completed is what an install did, never a check's "no refusal".
using Refusal = std::optional<InstallStatus>;

struct InstallResult {
  // No default status: a result says what became of the install, "not opened" included.
  InstallResult(InstallStatus outcome, int32_t entryCount)
      : expectedCount(entryCount), status(outcome) {}

  bool archiveOpened = false;
  int32_t installedCount = 0;  // records rewritten, never more than expectedCount
  int32_t expectedCount = 0;   // N, the manifest's entry count
  InstallStatus status;
  // The archive's file call that caused a failed status, as the system reported it
  // (kind None when no call failed: a refusal on what the archive holds).
  FileFailure failure;
  // For NotEnoughSpace, and a payload write that met a full disk: the free space the
  // install needs in all (the payload and its journal), and what the volume offered
  // beforehand (-1 when it could not say).
  int64_t bytesNeeded = 0;
  int64_t bytesAvailable = -1;
  // An install cut short earlier was found under the lock and completed first (or, in
  // a dry run, would be).
  bool completedInterrupted = false;
  // After a failure: the archive still ends in this install's journal (or an earlier
  // one's), which the next install or vpatch repair completes.
  bool journalRemains = false;
  // vpatch repair --discard cut a damaged journal off the archive's end.
  bool discardedJournal = false;
  // The journal an earlier run left, completed or not, was a restore's (vpatch restore
  // cut short): completing it finished that restore.
  bool interruptedRestore = false;
  // AnotherInstall: the holder is a restore (it holds kRestoreLockOffset too).
  bool restoreRunning = false;
};

}  // namespace vardelm
