// Completing an install that was cut short, on its own: vpatch repair, and the window's
// look at the archive before its Open dialog.
#pragma once

#include "core/install/install_journal.h"
#include "core/install/install_result.h"
#include "core/platform/file_system.h"

namespace vardelm {

// Completes an interrupted install found at the end of installDirectory's Data.qpk. It
// looks first, reading only: with nothing pending it is done (status Completed,
// completedInterrupted false), whether or not the archive could be written; a damaged
// journal there (JournalDamaged) is never written either. Otherwise it
// opens the archive as the install does, takes its lock and completes that install
// (completedInterrupted true). A failure is an install's, with its reason: not opened,
// another install holding the lock (whose journal is its own, not one to repair), the
// lock not taken, the archive unreadable, or a write failed (InterruptedNotCompleted:
// the journal stays for the next try).
InstallResult repairArchive(const PlatformPath& installDirectory,
                            FileSystem& fs = platformFileSystem());

// What a reader can tell of an archive without writing or waiting: whether an install cut
// short is pending, and whether an install holds the lock now. A journal under a held
// lock belongs to the install writing now: it is not reported as pending.
struct ArchiveActivity {
  bool opened = false;
  JournalState journal = JournalState::None;
  LockProbe lock = LockProbe::Unknown;
};
ArchiveActivity lookAtArchive(FileHandle& archive);

}  // namespace vardelm
