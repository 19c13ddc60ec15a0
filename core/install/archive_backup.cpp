#include "core/install/archive_backup.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "core/format/archive_format.h"
#include "core/install/backup_chunks.h"
#include "core/install/install_lock.h"
#include "core/install/repair_archive.h"
#include "core/platform/flush_meanwhile.h"
#include "core/platform/temporary_file.h"

namespace vardelm {

namespace {

// Whether the two files hold the same bytes; false when either cannot be read whole.
bool sameBytes(const PlatformPath& a, const PlatformPath& b, FileSystem& fs) {
  FileHandle one = openFile(a, OpenMode::ReadOnly, fs);
  FileHandle two = openFile(b, OpenMode::ReadOnly, fs);
  const int64_t length = one.isNull() ? -1 : one.length();
  if (length < 0 || two.isNull() || two.length() != length) return false;
  ChunkBuffer mine, theirs;
  for (int64_t at = 0; at < length;) {
    const auto n =
        static_cast<size_t>(std::min<int64_t>(length - at, static_cast<int64_t>(kChunk)));
    if (!readAt(one, at, mine.data(), n) || !readAt(two, at, theirs.data(), n) ||
        std::memcmp(mine.data(), theirs.data(), n) != 0)
      return false;
    at += static_cast<int64_t>(n);
  }
  return true;
}

// Moves the file at target to the first free target.~N~, as cp --backup=numbered names
// it. The move never replaces: a kill between it and the next leaves the old backup
// under its new name.
bool moveAside(const PlatformPath& target, FileSystem& fs, PlatformPath* keptAs,
               FileFailure* failure) {
  for (int n = 1; n <= 9999; ++n) {
    const PlatformPath aside = target + ".~" + std::to_string(n) + "~";
    if (fs.moveToNew(target, aside)) {
      *keptAs = aside;
      return true;
    }
    *failure = fs.lastFailure();
    if (failure->kind != FailureKind::Exists) return false;
  }
  return false;
}

// The backup written beside its target and moved there (the target whole or as it was),
// through the one temporary file pack and bundle use: fill writes the new file, check
// reads it back; a failure removes it.
BackupWrite writeBeside(const PlatformPath& target, ExistingTarget existing, FileSystem& fs,
                        FileFailure* failure, PlatformPath* keptAs,
                        const std::function<BackupWrite(FileHandle&)>& fill,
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
  if (existing == ExistingTarget::Replace) {
    // An older backup is moved aside, never replaced; one that holds these very bytes is
    // no older backup, and a script backing up an unchanged archive leaves no pile.
    const std::optional<TargetState> there = lookAtTarget(target, fs, failure);
    if (!there) return BackupWrite::ReplaceFailed;
    if (*there == TargetState::Replaceable && !sameBytes(target, temporary.path(), fs)) {
      if (!moveAside(target, fs, keptAs, failure)) return BackupWrite::ReplaceFailed;
      existing = ExistingTarget::Keep;  // a file made there meanwhile is kept too
    }
  }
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
                       InstallResult* archiveSide, SavedFaultAt* fault, Chunks& chunks) {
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
  // Whole records a read, so that each record's data offset is looked at in the buffer.
  constexpr int64_t kRecordRun = static_cast<int64_t>(kChunk) / kRecordSize * kRecordSize;
  for (int64_t at = 0; at < h.savedLength;) {
    const int64_t end = at < kIndexOffset ? kIndexOffset : std::min(h.savedLength, at + kRecordRun);
    const auto n = static_cast<size_t>(end - at);
    if (!readAt(archive, at, buffer.data(), n)) return unreadable();
    findSavedFault(at, buffer.data(), n, h.archiveLength, fault);
    if (fault->fault != SavedFault::None) {
      archiveSide->status = InstallStatus::ArchiveIncomplete;
      return BackupWrite::NotBegun;
    }
    fileSum.update(buffer.data(), n);
    if (!out.writeBytes(buffer.data(), n)) return BackupWrite::WriteFailed;
    at = end;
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
    // What no backup could restore is refused before a file is made: an archive without
    // its record count, or whose index passes its end (the records, as they are copied).
    SavedFaultAt& fault = result.archiveFault;
    int32_t entries = 0;
    if (h.archiveLength < kIndexOffset) {
      fault.fault = SavedFault::NoRecordCount;
    } else {
      archive.seekTo(kEntryCountOffset);
      entries = archive.readInt32();
      if (archive.readFailed()) {
        side = archiveFailure(InstallStatus::ArchiveUnreadable, archive.failure(), true);
        return result;
      }
      fault.entryCount = entries;
      if (savedLength(entries) > h.archiveLength) fault.fault = SavedFault::IndexPastEnd;
    }
    if (fault.fault != SavedFault::None) {
      side.status = InstallStatus::ArchiveIncomplete;
      return result;
    }
    h.savedLength = savedLength(entries);
    Chunks chunks;
    const auto readsBack = [&fs, &h, &chunks](const PlatformPath& written) {
      FileHandle back = openFile(written, OpenMode::ReadOnly, fs);
      const BackupLook look = checkBackupWith(back, chunks);
      return look.check == BackupCheck::Whole && look.header.archiveLength == h.archiveLength &&
             look.header.savedLength == h.savedLength;
    };
    result.write = writeBeside(
        target, existing, fs, &result.writeFailure, &result.keptAs,
        [&](FileHandle& out) { return fillBackup(archive, out, h, &side, &fault, chunks); },
        readsBack);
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
  const auto damaged = [&](BackupFlaw flaw) {
    look.check = BackupCheck::Damaged;
    look.flaw = flaw;
    if (flaw != BackupFlaw::Saved) look.savedFault = {};
    return look;
  };
  const int64_t size = backup.length();
  if (size < 0) return failed();
  uint8_t head[kBackupHeaderSize];
  if (size < kBackupHeaderSize + kBackupTrailerSize) return damaged(BackupFlaw::NotABackup);
  if (!readAt(backup, 0, head, sizeof head))
    return backup.readFailed() ? failed() : damaged(BackupFlaw::NotABackup);
  BackupHeader& h = look.header;
  if (!loadBackupHeader(head, &h) || size != kBackupHeaderSize + h.savedLength + kBackupTrailerSize)
    return damaged(BackupFlaw::NotABackup);
  Checksum sum;
  SavedFaultAt& fault = look.savedFault;
  const bool read =
      streamSaved(backup, h, chunks.buffers[0].data(), kChunk, sum, &look.dataChecksum,
                  [&](int64_t from, const uint8_t* bytes, size_t n) {
                    findSavedFault(from, bytes, n, h.archiveLength, &fault);
                    return true;
                  });
  if (!read) return backup.readFailed() ? failed() : damaged(BackupFlaw::Checksum);
  uint8_t stored[kChecksumSize];
  if (!readAt(backup, kBackupHeaderSize + h.savedLength + static_cast<int64_t>(kChecksumSize),
              stored, sizeof stored))
    return backup.readFailed() ? failed() : damaged(BackupFlaw::Checksum);
  look.fileChecksum = sum.finish();
  if (!std::equal(look.fileChecksum.begin(), look.fileChecksum.end(), stored))
    return damaged(BackupFlaw::Checksum);
  // Whole as written. Its saved part must hold the record count, L reach the index's end,
  // the saved E give the saved length, and no record point past L.
  if (h.savedLength < kIndexOffset) fault.fault = SavedFault::NoRecordCount;
  if (fault.fault == SavedFault::NoRecordCount || fault.fault == SavedFault::IndexPastEnd)
    return damaged(BackupFlaw::Saved);
  if (savedLength(fault.entryCount) != h.savedLength) return damaged(BackupFlaw::NotABackup);
  if (fault.fault != SavedFault::None) return damaged(BackupFlaw::Saved);
  look.check = BackupCheck::Whole;
  return look;
}

}  // namespace

BackupLook checkBackup(FileHandle& backup) {
  Chunks chunks;
  return checkBackupWith(backup, chunks);
}

void findSavedFault(int64_t from, const uint8_t* bytes, size_t n, int64_t archiveLength,
                    SavedFaultAt* at) {
  if (at->fault != SavedFault::None) return;
  const auto size = static_cast<int64_t>(n);
  if (from < kIndexOffset) {
    if (from + size < kIndexOffset) {
      at->fault = SavedFault::NoRecordCount;
      return;
    }
    at->entryCount = loadInt32(bytes + (kEntryCountOffset - from));
    if (savedLength(at->entryCount) > archiveLength) at->fault = SavedFault::IndexPastEnd;
    return;
  }
  const int64_t first = (from - kIndexOffset) / kRecordSize;
  const int64_t past = firstRecordPastEnd(bytes, size / kRecordSize, first, archiveLength);
  if (past < 0) return;
  at->fault = SavedFault::RecordPastEnd;
  at->record = past;
  at->dataOffset =
      static_cast<uint32_t>(loadInt32(bytes + kRecordSize * (past - first) + kNameSize));
}

}  // namespace vardelm
