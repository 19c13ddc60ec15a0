// Completing an install that was cut short, on its own: vpatch repair, and the window's
// look at the archive before its Open dialog.
#pragma once

#include "core/file_system.h"
#include "core/install_journal.h"

namespace vardelm {

enum class RepairStatus {
  NothingPending,     // the archive ends in no journal of ours; untouched
  Completed,          // an interrupted install was found and completed
  JournalDamaged,     // it ends in a damaged journal of ours: nothing written
  ArchiveNotOpened,   // Data.qpk did not open for writing
  ArchiveUnreadable,  // reading its end failed; untouched
  WriteFailed,        // completing it failed; the journal stays for the next try
  AnotherInstall,     // another install holds the archive's lock; untouched
  LockFailed,         // the lock could not be taken; untouched
};

// Opens installDirectory's Data.qpk, takes its install lock, and completes an interrupted
// install found there.
RepairStatus repairArchive(const PlatformPath& installDirectory,
                           FileSystem& fs = platformFileSystem());

// What a reader can tell of an archive without writing or waiting: whether an install cut
// short is pending, and whether an install holds the lock now.
struct ArchiveActivity {
  bool opened = false;
  JournalState journal = JournalState::None;
  LockProbe lock = LockProbe::Unknown;
};
ArchiveActivity lookAtArchive(FileHandle& archive);

}  // namespace vardelm
