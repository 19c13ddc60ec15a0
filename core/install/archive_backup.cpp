#include "core/install/archive_backup.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/format/archive_format.h"
#include "core/install/backup_chunks.h"
#include "core/install/install_lock.h"
#include "core/install/repair_archive.h"
#include "core/platform/flush_meanwhile.h"
#include "core/platform/temporary_file.h"

namespace vardelm {

namespace {

// The backup written beside its target and moved there (the target whole or as it was),
// through the one temporary file pack and bundle use: fill writes the new file, check
// reads it back; a failure removes it.
BackupWrite writeBeside(const PlatformPath& target, ExistingTarget existing, FileSystem& fs,
                        FileFailure* failure, const std::function<BackupWrite(FileHandle&)>& fill,
                        const std::function<bool(const PlatformPath&)>& check) {
  TemporaryFile temporary(target, fs);
  if (!temporary.created()) {
    *failure = temporary.failure();
    return BackupWrite::CreateFailed;
  }
  BackupWrite written;
  {
    FileHandle out(temporary.takeFile());
    written = fill(out);
    if (written == BackupWrite::Written && !out.flush()) written = BackupWrite::WriteFailed;
    if (written == BackupWrite::WriteFailed) *failure = out.failure();
  }  // closed before it is read back or moved (Windows refuses an open file)
  if (written == BackupWrite::Written && !check(temporary.path()))
    written = BackupWrite::WriteFailed;
  if (written != BackupWrite::Written) return written;  // the temporary file goes with it
  switch (temporary.keep(existing)) {
    case KeepStatus::Kept:
      return BackupWrite::Written;
    case KeepStatus::TargetExists:
      *failure = temporary.failure();
      return BackupWrite::TargetExists;
    case KeepStatus::NotRegular:
      return BackupWrite::NotRegular;
    case KeepStatus::Failed:
      break;
  }
  *failure = temporary.failure();
  return BackupWrite::ReplaceFailed;
}

// The backup's bytes, written from the archive read once front to back.
BackupWrite fillBackup(FileHandle& archive, FileHandle& out, const BackupHeader& h,
                       InstallResult* archiveSide, Chunks& chunks) {
  Checksum fileSum;
  uint8_t head[kBackupHeaderSize];
  storeBackupHeader(head, h);
  fileSum.update(head, sizeof head);
  out.seekTo(0);
  if (!out.writeBytes(head, sizeof head)) return BackupWrite::WriteFailed;
  ChunkBuffer& buffer = chunks.buffers[0];
  const auto unreadable = [&] {
    archiveSide->status = InstallStatus::ArchiveUnreadable;
    archiveSide->failure = archive.failure();
    return BackupWrite::NotBegun;
  };
  for (int64_t at = 0; at < h.savedLength;) {
    const auto n =
        static_cast<size_t>(std::min<int64_t>(h.savedLength - at, static_cast<int64_t>(kChunk)));
    if (!readAt(archive, at, buffer.data(), n)) return unreadable();
    fileSum.update(buffer.data(), n);
    if (!out.writeBytes(buffer.data(), n)) return BackupWrite::WriteFailed;
    at += static_cast<int64_t>(n);
  }
  Checksum dataSum;
  {
    FlushMeanwhile flush(out);
    const bool read = hashRange(archive, h.savedLength, h.archiveLength, dataSum, chunks);
    if (!flush.finish()) return BackupWrite::WriteFailed;
    if (!read) return unreadable();
  }
  const ChecksumBytes data = dataSum.finish();
  fileSum.update(data.data(), data.size());
  const ChecksumBytes whole = fileSum.finish();
  if (!out.writeBytes(data.data(), data.size()) || !out.writeBytes(whole.data(), whole.size()))
    return BackupWrite::WriteFailed;
  return BackupWrite::Written;
}

InstallResult archiveFailure(InstallStatus status, const FileFailure& failure, bool opened) {
  InstallResult r(status, 0);
  r.failure = failure;
  r.archiveOpened = opened;
  return r;
}

BackupLook checkBackupWith(FileHandle& backup, Chunks& chunks);

}  // namespace

BackupResult backupArchive(const PlatformPath& installDirectory, const PlatformPath& target,
                           ExistingTarget existing, FileSystem& fs) {
  BackupResult result;
  InstallResult& side = result.archive;
  if (installDirectory.empty()) {
    side = archiveFailure(InstallStatus::ArchiveNotOpened, {FailureKind::NotFound, 0}, false);
    return result;
  }
  const PlatformPath path = archivePath(installDirectory);
  FileIdentity archiveId, targetId;
  if (fs.identify(target, &targetId)) {
    if (fs.identify(path, &archiveId) && sameFile(archiveId, targetId)) {
      result.write = BackupWrite::TargetIsArchive;
      return result;
    }
  }
  // Refused before the archive is read; the move looks again, and refuses a file made
  // meanwhile.
  FileFailure lookFailure;
  const std::optional<TargetState> there = lookAtTarget(target, fs, &lookFailure);
  if (there == TargetState::NotRegular) {
    result.write = BackupWrite::NotRegular;
    return result;
  }
  if (there == TargetState::Replaceable && existing == ExistingTarget::Keep) {
    result.write = BackupWrite::TargetExists;
    return result;
  }
  // A pending install is completed as repair does, then the archive is looked at again
  // under the shared lock: an install may have been cut short in between.
  for (int attempt = 0;; ++attempt) {
    FileHandle archive = openFile(path, OpenMode::ReadOnly, fs);
    if (archive.isNull()) {
      side = archiveFailure(InstallStatus::ArchiveNotOpened, archive.failure(), false);
      return result;
    }
    side.archiveOpened = true;
    InstallLock lock(archive, InstallLockMode::Shared);
    switch (lock.acquire()) {
      case LockResult::Taken:
        break;
      case LockResult::HeldElsewhere:
        side.status = InstallStatus::AnotherInstall;
        side.restoreRunning = probeRestoreLock(archive) == LockProbe::Held;
        return result;
      case LockResult::Failed:
        side = archiveFailure(InstallStatus::LockFailed, archive.failure(), true);
        return result;
    }
    switch (findJournal(archive).state) {
      case JournalState::None:
        break;
      case JournalState::Damaged:
        side.status = InstallStatus::JournalDamaged;
        return result;
      case JournalState::ReadFailed:
        side = archiveFailure(InstallStatus::ArchiveUnreadable, archive.failure(), true);
        return result;
      case JournalState::Pending: {
        static_cast<void>(lock.release());
        const InstallResult repaired = repairArchive(installDirectory, fs);
        if (repaired.status != InstallStatus::Completed || attempt == 2) {
          side = repaired;
          if (side.status == InstallStatus::Completed) side.status = InstallStatus::AnotherInstall;
          return result;
        }
        side.completedInterrupted = true;
        side.interruptedRestore = side.interruptedRestore || repaired.interruptedRestore;
        continue;
      }
    }
    BackupHeader& h = result.saved;
    h.archiveLength = archive.length();
    if (h.archiveLength < 0) {
      side = archiveFailure(InstallStatus::ArchiveUnreadable, archive.failure(), true);
      return result;
    }
    archive.seekTo(kEntryCountOffset);
    const int32_t entries = h.archiveLength >= kIndexOffset ? archive.readInt32() : 0;
    if (archive.readFailed()) {
      side = archiveFailure(InstallStatus::ArchiveUnreadable, archive.failure(), true);
      return result;
    }
    h.savedLength = savedLength(h.archiveLength, entries);
    Chunks chunks;
    const auto readsBack = [&fs, &h, &chunks](const PlatformPath& written) {
      FileHandle back = openFile(written, OpenMode::ReadOnly, fs);
      const BackupLook look = checkBackupWith(back, chunks);
      return look.check == BackupCheck::Whole && look.header.archiveLength == h.archiveLength &&
             look.header.savedLength == h.savedLength;
    };
    result.write = writeBeside(
        target, existing, fs, &result.writeFailure,
        [&](FileHandle& out) { return fillBackup(archive, out, h, &side, chunks); }, readsBack);
    return result;
  }
}

namespace {

BackupLook checkBackupWith(FileHandle& backup, Chunks& chunks) {
  BackupLook look;
  if (backup.isNull()) {
    look.failure = backup.failure();
    return look;
  }
  const auto failed = [&] {
    look.check = BackupCheck::ReadFailed;
    look.failure = backup.failure();
    return look;
  };
  look.check = BackupCheck::Damaged;
  const int64_t size = backup.length();
  if (size < 0) return failed();
  uint8_t head[kBackupHeaderSize];
  if (size < kBackupHeaderSize + kBackupTrailerSize) return look;
  if (!readAt(backup, 0, head, sizeof head)) return backup.readFailed() ? failed() : look;
  BackupHeader& h = look.header;
  if (!loadBackupHeader(head, &h) || size != kBackupHeaderSize + h.savedLength + kBackupTrailerSize)
    return look;
  Checksum sum;
  const int64_t summed = kBackupHeaderSize + h.savedLength + kChecksumSize;
  if (!hashRange(backup, 0, summed, sum, chunks)) return backup.readFailed() ? failed() : look;
  uint8_t tail[kBackupTrailerSize];
  if (!readAt(backup, summed - static_cast<int64_t>(kChecksumSize), tail, sizeof tail))
    return backup.readFailed() ? failed() : look;
  const ChecksumBytes digest = sum.finish();
  if (!std::equal(digest.begin(), digest.end(), tail + kChecksumSize)) return look;
  // Whole as written; the saved E must give the saved length too.
  int32_t entries = 0;
  if (h.savedLength >= kIndexOffset) {
    uint8_t e[4];
    if (!readAt(backup, kBackupHeaderSize + kEntryCountOffset, e, sizeof e)) return failed();
    entries = loadInt32(e);
  }
  if (savedLength(h.archiveLength, entries) != h.savedLength) return look;
  std::memcpy(look.dataChecksum.data(), tail, kChecksumSize);
  look.check = BackupCheck::Whole;
  return look;
}

}  // namespace

BackupLook checkBackup(FileHandle& backup) {
  Chunks chunks;
  return checkBackupWith(backup, chunks);
}

}  // namespace vardelm
