// Completing an install that was cut short, on its own: vpatch repair, and the window's
// look at the archive before its Open dialog.
#pragma once

#include <functional>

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
//
// With discard (vpatch repair --discard), a damaged journal is not left: the archive is
// opened and locked, looked at again under the lock, and a journal still damaged is cut
// off at its trailer's L + M (discardDamagedJournal; discardedJournal true), warn running
// just before the cut. Where the trailer's L, M and J do not add up to the file's length
// nothing is cut (JournalDamaged, as without it).
struct DiscardDamaged {
  std::function<void()> warn;
};
InstallResult repairArchive(const PlatformPath& installDirectory,
                            FileSystem& fs = platformFileSystem(),
                            const DiscardDamaged* discard = nullptr);

// What a reader can tell of an archive without writing or waiting: whether an install cut
// short is pending, and whether an install holds the lock now. A journal under a held
// lock belongs to the install writing now: it is not reported as pending.
struct ArchiveActivity {
  bool opened = false;
  JournalState journal = JournalState::None;
  LockProbe lock = LockProbe::Unknown;
  bool restoreRunning = false;  // the lock's holder is a restore (it holds the byte after it)
};
ArchiveActivity lookAtArchive(FileHandle& archive);

}  // namespace vardelm
