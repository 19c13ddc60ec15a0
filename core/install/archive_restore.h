// vpatch restore puts the fields a backup saved (archive_backup.h) back through the
// install's own journal and cuts the archive back to L, so that it equals, byte for byte,
// the archive at the time of the backup.
//
// The restore's write order, and what a kill or power cut leaves at each step (S the
// archive's length when the restore starts, L the backup's):
//   1. With fields to put back: the journal of their writes after the archive's end, with
//      an empty payload (writeJournal), then flushed, then its marks. Cut before the marks:
//      the archive as before, with a tail no record points at (no journal: nothing
//      completes it). A failure cuts it back to S.
//   2. The fields, then a flush; then the journal cut off, and a flush. Cut in between:
//      the journal is whole, and the next restore, install or vpatch repair completes it,
//      leaving 3.
//   3. The archive cut back to L, and a flush. Cut before: the backup's bytes followed by
//      a tail no record points at (the installs' payloads), which the next restore cuts.
// Where the archive ends in a damaged journal (what exit 8 sends the player here for),
// the restore goes on over it: the journal, then the fields, then the cut of step 3 take
// the damaged journal away with the installs' payloads. Where the archive's last block
// holds that journal's mark, the restore's journal starts at the next 4 KiB boundary
// (the file extended there, no byte of it rewritten), since a journal image holding the
// mark is refused.
#pragma once

#include <cstdint>
#include <vector>

#include "core/install/archive_backup.h"
#include "core/install/install_admission.h"
#include "core/install/install_journal.h"
#include "core/install/install_result.h"
#include "core/platform/file_handle.h"
#include "core/platform/file_system.h"

namespace vardelm {

// What part of the archive differs from the backup, where it does not match.
enum class BackupMismatch { None, Header, Names, Data };

struct RestorePlan {
  int64_t backupLength = 0;        // L
  int64_t archiveLength = -1;      // S, the archive's length as the restore finds it
  int64_t savedLength = 0;         // H
  std::vector<FieldWrite> writes;  // the saved fields the archive no longer holds
  bool damagedJournal = false;     // the archive ends in a damaged journal
  int64_t journalAt = 0;           // where the restore's journal starts (S, or the next block)
  int64_t journalLength = 0;       // 0 without writes
};

// What a restore met before it looked at the backup's bytes against the archive's: the
// backup's own look, then the install's start.
struct RestoreStart : InstallStart {
  BackupLook backup;
  // False for a look over many backups (vpatch restore choosing one): the data from H to
  // L, gigabytes, goes unhashed, and a mismatch there goes unseen. The restore itself
  // always hashes it.
  bool hashData = true;
};

struct RestoreAdmission {
  AdmissionVerdict verdict = AdmissionVerdict::WriteNothing;
  // Write: what restoreArchive returns once every write succeeded (installedCount and
  // expectedCount: the fields put back). WriteNothing: what it returns at once
  // (Completed when the archive is the backup's already).
  InstallResult result{InstallStatus::BackupUnreadable, 0};
  RestorePlan plan;
  BackupMismatch mismatch = BackupMismatch::None;
  // BackupDamaged: why (the first look's, or what the restore found in the bytes it would
  // write from), and for Saved and HoldsJournalMark which record.
  BackupFlaw flaw = BackupFlaw::None;
  SavedFaultAt savedFault;
};

// Every check a restore makes before it writes, in its order: the backup whole, its saved
// part restorable (a record count, the index and every record within L); the archive
// opened, its lock taken, a pending install completed (a damaged journal is gone over);
// the backup read again, the same bytes as checked; the backup of this archive (its
// record count, most names, as far as the archive holds them); the archive at least L
// long; its header, every name and record trailer the saved ones; the fields to write
// pointing within L and spelling no journal mark; the data from H to L hashing to the
// saved checksum; room for the journal. archive is the archive as the completion leaves
// it (the dry run's completedView), only read; backup the file checked.
RestoreAdmission admitRestore(FileHandle& archive, FileHandle& backup, const RestoreStart& start,
                              const PlatformPath& directory, FileSystem& fs);

// Restores installDirectory's Data.qpk from the backup at backupPath (the order above).
// *admission, when given, gets the admission it went by (its plan, a mismatch).
InstallResult restoreArchive(const PlatformPath& installDirectory, const PlatformPath& backupPath,
                             FileSystem& fs = platformFileSystem(),
                             RestoreAdmission* admission = nullptr);

struct DryRestore {
  ArchiveAccess access;
  ArchiveActivity activity;
  RestoreAdmission admission;
};

// The restore's admission foreseen, reading only, as dryRunInstall foresees an install's;
// without hashData, every check but the data's hash (RestoreStart::hashData).
DryRestore dryRunRestore(const PlatformPath& installDirectory, const PlatformPath& backupPath,
                         FileSystem& fs = platformFileSystem(), bool hashData = true);

}  // namespace vardelm
