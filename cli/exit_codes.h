// vpatch's exit codes; scripts rely on them.
#pragma once

#include "core/install/install_outcome.h"

namespace vardelm::cli {

enum ExitCode : int {
  kExitSuccess = 0,           // the command did what was asked
  kExitInstalled = 0,         // every member installed (now or before)
  kExitPartlyInstalled = 1,   // some members missing from the archive (none installed, too)
  kExitUsage = 2,             // bad arguments or input
  kExitPatchUnreadable = 3,   // the patch did not open or is not a patch
  kExitArchiveNotOpened = 4,  // Data.qpk did not open
  kExitArchiveWrite = 5,      // Data.qpk could not be written, or is too large
  // Standard output or the output file could not be written, in the commands that only
  // read or make a new file (list, inspect, pack). Install keeps the code of what it did
  // to the archive: a failure code after the archive changed would invite a second run.
  kExitOutputWrite = 6,
  kExitAnotherInstall = 7,  // another install holds Data.qpk's lock; nothing written
  // Data.qpk ends in the damaged journal of an install cut short; nothing written.
  kExitJournalDamaged = 8,
  // restore: the backup did not open or read, or is cut or damaged; nothing written.
  kExitBackupUnusable = 9,
  // restore: the backup is not of this archive as it stands (another archive, its header,
  // names or data changed since, or it is shorter now); nothing written.
  kExitBackupMismatch = 10,
};

inline int exitCodeOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::Installed:
    case Outcome::AlreadyInstalled:
      return kExitInstalled;
    // Nothing installed, as a patch installed in part leaves it when run again.
    case Outcome::PartlyInstalled:
    case Outcome::NothingMatched:
    case Outcome::AlreadyInstalledInPart:
      return kExitPartlyInstalled;
    case Outcome::PatchUnreadable:
      return kExitPatchUnreadable;
    case Outcome::ArchiveNotOpened:
    case Outcome::ArchiveInUse:
    case Outcome::ArchiveReadOnly:
    case Outcome::ArchiveAccessDenied:
      return kExitArchiveNotOpened;
    case Outcome::AnotherInstall:
      return kExitAnotherInstall;
    case Outcome::JournalDamaged:
      return kExitJournalDamaged;
    case Outcome::BackupUnreadable:
    case Outcome::BackupDamaged:
      return kExitBackupUnusable;
    case Outcome::BackupOfAnotherArchive:
    case Outcome::ArchiveChangedSinceBackup:
    case Outcome::ArchiveShorterThanBackup:
      return kExitBackupMismatch;
    case Outcome::ArchiveInUseWhileWriting:
    case Outcome::DiskFull:
    case Outcome::ArchiveTooLarge:
    case Outcome::PayloadWriteFailed:
    case Outcome::RecordWriteFailed:
      return kExitArchiveWrite;
  }
  return kExitUsage;
}

}  // namespace vardelm::cli
