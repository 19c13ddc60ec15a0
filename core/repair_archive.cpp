/*
 * Completes an install that was cut short, and reports on an archive without changing it. A repair
 * goes from a read-only look to an open for writing, then the lock, then the recovery, and stops
 * at the first step that settles the outcome.
 */
#include "core/repair_archive.h"

#include "core/archive_format.h"
#include "core/file_handle.h"
#include "core/install_lock.h"

namespace vardelm {

InstallResult repairArchive(const PlatformPath& installDirectory, FileSystem& fs) {
  InstallResult result(InstallStatus::Completed, 0);
  // A look first, so an archive with nothing to complete needs no right to write it.
  if (!installDirectory.empty()) {
    FileHandle look = openFile(archivePath(installDirectory), OpenMode::ReadOnly, fs);
    // A look that cannot open the file decides nothing; the open for writing below then reports
    // the failure.
    if (!look.isNull() && findJournal(look).state == JournalState::None) {
      result.archiveOpened = true;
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
  // Taken before the recovery, since a journal seen by the look may belong to an install still
  // running.
  InstallLock lock(archive);
  switch (lock.acquire()) {
    case LockResult::Taken:
      break;
    case LockResult::HeldElsewhere:
      result.status = InstallStatus::AnotherInstall;
      return result;
    case LockResult::Failed:
      result.status = InstallStatus::LockFailed;
      return result;
  }
  // The recovery gets only the archive, not the look's answer: another install may have finished
  // before the lock was taken, so NothingPending still ends as Completed.
  switch (completeInterruptedInstall(archive)) {
    case Recovery::NothingPending:
      return result;
    case Recovery::Completed:
      result.completedInterrupted = true;
      return result;
    case Recovery::ReadFailed:
      result.status = InstallStatus::ArchiveUnreadable;
      break;
    case Recovery::WriteFailed:
      result.status = InstallStatus::InterruptedNotCompleted;
      break;
  }
  result.failure = archive.failure();
  return result;
}

ArchiveActivity lookAtArchive(FileHandle& archive) {
  ArchiveActivity activity;
  if (archive.isNull()) return activity;
  activity.opened = true;
  activity.lock = probeInstallLock(archive);
  activity.journal = findJournal(archive).state;
  // The install holding the lock wrote it and is about to cut it off.
  if (activity.lock == LockProbe::Held && activity.journal == JournalState::Pending)
    activity.journal = JournalState::None;
  return activity;
}

}  // namespace vardelm
