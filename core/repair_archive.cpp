#include "core/repair_archive.h"

#include "core/archive_format.h"
#include "core/file_handle.h"
#include "core/install_lock.h"

namespace vardelm {

RepairStatus repairArchive(const PlatformPath& installDirectory, FileSystem& fs) {
  FileHandle archive = openArchiveForInstall(installDirectory, fs);
  if (archive.isNull()) return RepairStatus::ArchiveNotOpened;
  InstallLock lock(archive);
  switch (lock.acquire()) {
    case LockResult::Taken:
      break;
    case LockResult::HeldElsewhere:
      return RepairStatus::AnotherInstall;
    case LockResult::Failed:
      return RepairStatus::LockFailed;
  }
  switch (completeInterruptedInstall(archive)) {
    case Recovery::NothingPending:
      return RepairStatus::NothingPending;
    case Recovery::Completed:
      return RepairStatus::Completed;
    case Recovery::Damaged:
      return RepairStatus::JournalDamaged;
    case Recovery::ReadFailed:
      return RepairStatus::ArchiveUnreadable;
    case Recovery::WriteFailed:
      break;
  }
  return RepairStatus::WriteFailed;
}

ArchiveActivity lookAtArchive(FileHandle& archive) {
  ArchiveActivity activity;
  if (archive.isNull()) return activity;
  activity.opened = true;
  activity.lock = probeInstallLock(archive);
  activity.journal = findJournal(archive).state;
  return activity;
}

}  // namespace vardelm
