#include "core/install/repair_archive.h"

#include "core/format/archive_format.h"
#include "core/install/install_admission.h"
#include "core/install/install_lock.h"
#include "core/platform/file_handle.h"

namespace vardelm {

InstallResult repairArchive(const PlatformPath& installDirectory, FileSystem& fs,
                            const DiscardDamaged* discard) {
  InstallResult result(InstallStatus::Completed, 0);
  // A look first, so an archive with nothing to complete needs no right to write it.
  if (!installDirectory.empty()) {
    FileHandle look = openFile(archivePath(installDirectory), OpenMode::ReadOnly, fs);
    const JournalState state = look.isNull() ? JournalState::ReadFailed : findJournal(look).state;
    if (state == JournalState::None || (state == JournalState::Damaged && !discard)) {
      result.archiveOpened = true;
      // Nothing is written to a damaged journal's archive: no right to write it is needed.
      if (state == JournalState::Damaged) result.status = InstallStatus::JournalDamaged;
      return result;
    }
  }
  // The install's own start: its open, its lock, the completion, told as the install
  // tells them.
  FileHandle archive = openArchiveForInstall(installDirectory, fs);
  InstallLock lock(archive);
  InstallStart state = startInstall(archive, lock);
  // Looked at again under the lock: still damaged. Discarded, it is as if nothing had
  // been pending; the cut's failures are the completion's.
  if (state.recovery == Recovery::Damaged && discard) {
    switch (discardDamagedJournal(archive, discard->warn)) {
      case Discard::Discarded:
        result.discardedJournal = true;
        state.recovery = Recovery::NothingPending;
        break;
      case Discard::NotInPlace:
        break;
      case Discard::ReadFailed:
        state.recovery = Recovery::ReadFailed;
        break;
      case Discard::WriteFailed:
        state.recovery = Recovery::WriteFailed;
        break;
    }
  }
  // Nothing refused: the start completed whatever was pending, which is all a repair does.
  result.status = startStatus(state, archive, result).value_or(InstallStatus::Completed);
  return result;
}

ArchiveActivity lookAtArchive(FileHandle& archive) {
  ArchiveActivity activity;
  if (archive.isNull()) return activity;
  activity.opened = true;
  activity.lock = probeInstallLock(archive);
  activity.restoreRunning =
      activity.lock == LockProbe::Held && probeRestoreLock(archive) == LockProbe::Held;
  activity.journal = findJournal(archive).state;
  // The install holding the lock wrote it and is about to cut it off (a look while it does
  // may see it half cut).
  if (activity.lock == LockProbe::Held &&
      (activity.journal == JournalState::Pending || activity.journal == JournalState::Damaged))
    activity.journal = JournalState::None;
  return activity;
}

}  // namespace vardelm
