#include "core/install/repair_archive.h"

#include "core/format/archive_format.h"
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
  FileHandle archive = openArchiveForInstall(installDirectory, fs);
  if (archive.isNull()) {
    result.status = InstallStatus::ArchiveNotOpened;
    result.failure = archive.failure();
    return result;
  }
  result.archiveOpened = true;
  InstallLock lock(archive);
  switch (lock.acquire()) {
    case LockResult::Taken:
      break;
    case LockResult::HeldElsewhere:
      result.status = InstallStatus::AnotherInstall;
      return result;
    case LockResult::Failed:
      result.status = InstallStatus::LockFailed;
      result.failure = archive.failure();
      return result;
  }
  switch (completeInterruptedInstall(archive)) {
    case Recovery::NothingPending:
      return result;
    case Recovery::Completed:
      result.completedInterrupted = true;
      return result;
    case Recovery::Damaged:
      // Looked at again under the lock: still damaged.
      if (discard) {
        switch (discardDamagedJournal(archive, discard->warn)) {
          case Discard::Discarded:
            result.discardedJournal = true;
            return result;
          case Discard::NotInPlace:
            break;
          case Discard::ReadFailed:
            result.status = InstallStatus::ArchiveUnreadable;
            result.failure = archive.failure();
            return result;
          case Discard::WriteFailed:
            result.status = InstallStatus::InterruptedNotCompleted;
            result.failure = archive.failure();
            return result;
        }
      }
      result.status = InstallStatus::JournalDamaged;
      return result;
    case Recovery::ReadFailed:
      result.status = InstallStatus::ArchiveUnreadable;
      break;
    case Recovery::WriteFailed:
      result.status = InstallStatus::InterruptedNotCompleted;
      break;
  }
  result.failure = archive.failure();
  // A completion whose last cut or flush failed may have left no journal to complete.
  result.journalRemains = result.status == InstallStatus::InterruptedNotCompleted &&
                          findJournal(archive).state != JournalState::None;
  return result;
}

ArchiveActivity lookAtArchive(FileHandle& archive) {
  ArchiveActivity activity;
  if (archive.isNull()) return activity;
  activity.opened = true;
  activity.lock = probeInstallLock(archive);
  activity.journal = findJournal(archive).state;
  // The install holding the lock wrote it and is about to cut it off (a look while it does
  // may see it half cut).
  if (activity.lock == LockProbe::Held &&
      (activity.journal == JournalState::Pending || activity.journal == JournalState::Damaged))
    activity.journal = JournalState::None;
  return activity;
}

}  // namespace vardelm
