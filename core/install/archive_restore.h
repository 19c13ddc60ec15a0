// vpatch restore puts the fields a backup saved (archive_backup.h) back through the
// install's own journal and cuts the archive back to L, so that it equals, byte for byte,
// the archive at the time of the backup.
//
// The restore's write order, and what a kill or power cut leaves at each step:
// docs/DESIGN.md, "Undoing installs: the restore".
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

// Where the restore's journal goes (the write order above).
enum class JournalPlace {
  Appended,  // after the archive's end S (or the next block): the archive as it was
  // Over a damaged journal: from the block after L, over what no saved record points
  // at, ending before the block that holds the damaged trailer, which stays until the
  // restore's journal is whole and the file is cut to its end.
  InPlace,
  // The same where that room is too small: the file grows to the journal's end in steps,
  // each the marks of a trailer of zeros (one of ours, damaged) flushed within the last
  // 4 KiB of the one before; then the journal's own marks, the rest around them.
  MarksAhead,
};

struct RestorePlan {
  int64_t backupLength = 0;        // L
  int64_t archiveLength = -1;      // S, the archive's length as the restore finds it
  int64_t savedLength = 0;         // H
  std::vector<FieldWrite> writes;  // the saved fields the archive no longer holds
  bool damagedJournal = false;     // the archive ends in a damaged journal
  JournalPlace place = JournalPlace::Appended;
  // Where the restore's journal starts (S, the next block, or the block after L); its
  // trailer's M is journalAt - L, as if the bytes up to it were its payload.
  int64_t journalAt = 0;
  int64_t journalLength = 0;      // 0 without writes
  int64_t damagedTrailerAt = -1;  // over a damaged journal: its trailer's start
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
  // (Restored when the archive is the backup's already).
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
