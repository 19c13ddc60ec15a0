#include "core/install/archive_restore.h"

#include <algorithm>
#include <cstring>

#include "core/format/archive_format.h"
#include "core/format/journal_layout.h"
#include "core/install/backup_chunks.h"
#include "core/install/install_lock.h"

namespace vardelm {

namespace {

// Records compared at once: whole records, about 1.2 MiB.
constexpr int64_t kRecordsPerChunk = 4096;
constexpr int64_t kFieldAt = kNameSize;  // a field's place in its record
constexpr int64_t kTrailerAt = kFieldAt + kRecordFieldSize;

// The saved bytes against the archive's, record by record, as far as the archive holds
// them: fields that differ become writes, any other byte that differs a mismatch. The
// backup is read once more, whole, through its checksum: the writes are copied from the
// bytes that checksum covers.
struct Comparison {
  bool readFailed = false;        // a read of the archive failed
  bool backupReadFailed = false;  // a read of the backup failed
  bool backupEnded = false;       // the backup ended before its checksums
  bool countHeld = false;         // the archive holds the record count
  bool headerDiffers = false;     // the archive's first 50 bytes
  bool countDiffers = false;
  int64_t records = 0;      // saved records the archive holds whole, compared
  int64_t namesDiffer = 0;  // of those, records whose name or trailer differs
  std::vector<FieldWrite> writes;
  ChecksumBytes fileChecksum{};  // of the backup's bytes 0 .. 48 + H as read this time
  // In the saved fields to be written: the first that points past L, the first that
  // spells the journal's mark with its record's bytes (-1 for none).
  SavedFaultAt pastEnd;
  int64_t markAt = -1;
};

Comparison compareSaved(FileHandle& archive, FileHandle& backup, const BackupHeader& h,
                        int64_t archiveLength) {
  Comparison c;
  const size_t chunk = static_cast<size_t>(kRecordsPerChunk * kRecordSize);
  Bytes mine(chunk), theirs(chunk);
  const auto compare = [&](int64_t from, const uint8_t* saved, size_t n) {
    const int64_t end = from + static_cast<int64_t>(n);
    const int64_t held = std::max<int64_t>(0, std::min(end, archiveLength) - from);
    if (held > 0 && !readAt(archive, from, mine.data(), static_cast<size_t>(held))) {
      c.readFailed = true;
      return false;
    }
    const auto differs = [&](int64_t at, int64_t length) {
      return std::memcmp(mine.data() + at, saved + at, static_cast<size_t>(length)) != 0;
    };
    if (from < kIndexOffset) {
      c.headerDiffers = differs(0, std::min(held, kEntryCountOffset));
      c.countHeld = held >= kIndexOffset;
      if (c.countHeld)
        c.countDiffers = differs(kEntryCountOffset, kIndexOffset - kEntryCountOffset);
      return true;
    }
    for (int64_t r = 0; r + kRecordSize <= held; r += kRecordSize) {
      ++c.records;
      if (differs(r, kFieldAt) || differs(r + kTrailerAt, kRecordSize - kTrailerAt))
        ++c.namesDiffer;
      if (!differs(r + kFieldAt, kRecordFieldSize)) continue;
      const uint8_t* record = saved + r;
      FieldWrite w{from + r + kFieldAt, {}};
      std::memcpy(w.bytes.data(), record + kFieldAt, w.bytes.size());
      const int64_t index = (from + r - kIndexOffset) / kRecordSize;
      const uint32_t offset = decodeRecordField(w.bytes.data()).dataOffset;
      if (c.pastEnd.fault == SavedFault::None && static_cast<int64_t>(offset) > h.archiveLength)
        c.pastEnd = {SavedFault::RecordPastEnd, 0, index, offset};
      if (c.markAt < 0 &&
          fieldMakesMark({record, static_cast<size_t>(kNameSize)}, {w.bytes.data(), w.bytes.size()},
                         {record + kTrailerAt, static_cast<size_t>(kRecordSize - kTrailerAt)}))
        c.markAt = index;
      c.writes.push_back(w);
    }
    return true;
  };
  Checksum sum;
  ChecksumBytes data{};
  if (!streamSaved(backup, h, theirs.data(), theirs.size(), sum, &data, compare) && !c.readFailed) {
    if (backup.readFailed())
      c.backupReadFailed = true;
    else
      c.backupEnded = true;
  }
  c.fileChecksum = sum.finish();
  return c;
}

int64_t alignUp(int64_t n, int64_t to) { return (n + to - 1) / to * to; }

// Whether the archive's last, partly filled block holds the journal's mark: a journal
// image of it would be refused, so the restore's journal starts past it.
bool lastBlockHoldsMark(FileHandle& archive, int64_t length, bool* readFailed) {
  if (length % kJournalBlockSize == 0) return false;
  const int64_t from = length / kJournalBlockSize * kJournalBlockSize;
  Bytes block(static_cast<size_t>(length - from));
  if (!readAt(archive, from, block.data(), block.size())) {
    *readFailed = true;
    return false;
  }
  return findBytes(block.data(), block.data() + block.size(), kJournalMark) !=
         block.data() + block.size();
}

}  // namespace

RestoreAdmission admitRestore(FileHandle& archive, FileHandle& backup, const RestoreStart& start,
                              const PlatformPath& directory, FileSystem& fs) {
  RestoreAdmission a;
  InstallResult& r = a.result;
  RestorePlan& p = a.plan;
  const auto writeNothing = [&a](InstallStatus status) {
    a.result.status = status;
    a.plan.writes.clear();
    return a;
  };
  const auto damaged = [&](BackupFlaw flaw) {
    a.flaw = flaw;
    return writeNothing(InstallStatus::BackupDamaged);
  };
  switch (start.backup.check) {
    case BackupCheck::Whole:
      break;
    case BackupCheck::NotOpened:
    case BackupCheck::ReadFailed:
      r.failure = start.backup.failure;
      return writeNothing(InstallStatus::BackupUnreadable);
    case BackupCheck::Damaged:
      if (start.backup.flaw == BackupFlaw::Saved) {
        a.savedFault = start.backup.savedFault;
        p.backupLength = start.backup.header.archiveLength;
        p.savedLength = start.backup.header.savedLength;
      }
      return damaged(start.backup.flaw);
  }
  const BackupHeader& h = start.backup.header;
  p.backupLength = h.archiveLength;
  p.savedLength = h.savedLength;
  if (!start.opened) {
    r.failure = start.openFailure;
    return writeNothing(InstallStatus::ArchiveNotOpened);
  }
  r.archiveOpened = true;
  switch (start.lock) {
    case LockResult::Taken:
      break;
    case LockResult::HeldElsewhere:
      return writeNothing(InstallStatus::AnotherInstall);
    case LockResult::Failed:
      return writeNothing(InstallStatus::LockFailed);
  }
  switch (start.recovery) {
    case Recovery::NothingPending:
      break;
    case Recovery::Completed:
      r.completedInterrupted = true;
      break;
    case Recovery::Damaged:
      // The way out of a damaged journal: the saved index replaces whatever was half
      // rewritten, and the cut to L takes the journal away.
      p.damagedJournal = true;
      break;
    case Recovery::ReadFailed:
      r.failure = archive.failure();
      return writeNothing(InstallStatus::ArchiveUnreadable);
    case Recovery::WriteFailed:
      r.failure = archive.failure();
      return writeNothing(InstallStatus::InterruptedNotCompleted);
  }
  p.archiveLength = archive.length();
  if (p.archiveLength < 0) {
    r.failure = archive.failure();
    return writeNothing(InstallStatus::ArchiveUnreadable);
  }

  Comparison c = compareSaved(archive, backup, h, p.archiveLength);
  if (c.backupReadFailed) {
    r.failure = backup.failure();
    return writeNothing(InstallStatus::BackupUnreadable);
  }
  if (c.readFailed) {
    r.failure = archive.failure();
    return writeNothing(InstallStatus::ArchiveUnreadable);
  }
  // What is compared and written is what was checked, or nothing is (the backup rewritten
  // while the restore waited for the lock, say).
  if (c.backupEnded || c.fileChecksum != start.backup.fileChecksum)
    return damaged(BackupFlaw::ChangedWhileRead);
  // Another archive's backup is told as such whatever the lengths: a larger game's is
  // longer, but its record count or names do not fit.
  if (c.countHeld && (c.countDiffers || (c.records > 0 && c.namesDiffer * 2 > c.records)))
    return writeNothing(InstallStatus::BackupOfAnotherArchive);
  if (p.archiveLength < h.archiveLength)
    return writeNothing(InstallStatus::ArchiveShorterThanBackup);
  if (c.headerDiffers || c.namesDiffer > 0) {
    a.mismatch = c.headerDiffers ? BackupMismatch::Header : BackupMismatch::Names;
    return writeNothing(InstallStatus::ArchiveChangedSinceBackup);
  }
  // The values to be written, in the bytes they are written from: none pointing past L
  // (the first look found none; these are those bytes again), none making the journal's
  // mark, as the install refuses such a field.
  if (c.pastEnd.fault != SavedFault::None) {
    a.savedFault = c.pastEnd;
    return damaged(BackupFlaw::Saved);
  }
  if (c.markAt >= 0) {
    a.savedFault.record = c.markAt;
    return damaged(BackupFlaw::HoldsJournalMark);
  }
  if (start.hashData) {
    Checksum sum;
    Chunks chunks;
    if (!hashRange(archive, h.savedLength, h.archiveLength, sum, chunks)) {
      r.failure = archive.failure();
      return writeNothing(InstallStatus::ArchiveUnreadable);
    }
    const ChecksumBytes digest = sum.finish();
    if (digest != start.backup.dataChecksum) {
      a.mismatch = BackupMismatch::Data;
      return writeNothing(InstallStatus::ArchiveChangedSinceBackup);
    }
  }
  p.writes = std::move(c.writes);
  r.expectedCount = static_cast<int32_t>(p.writes.size());
  r.installedCount = r.expectedCount;
  // The archive is the backup's already: nothing to write.
  if (p.writes.empty() && p.archiveLength == h.archiveLength) {
    r.status = InstallStatus::Completed;
    return a;
  }
  p.journalAt = p.archiveLength;
  if (!p.writes.empty()) {
    bool readFailed = false;
    if (lastBlockHoldsMark(archive, p.archiveLength, &readFailed))
      p.journalAt = alignUp(p.archiveLength, kJournalBlockSize);
    if (readFailed) {
      r.failure = archive.failure();
      return writeNothing(InstallStatus::ArchiveUnreadable);
    }
    p.journalLength = journalLength(p.journalAt, 0, p.writes);
  }
  r.bytesNeeded = p.journalAt - p.archiveLength + p.journalLength;
  int64_t available = 0;
  if (r.bytesNeeded > 0 && fs.freeBytes(directory, &available)) {
    r.bytesAvailable = available;
    if (available < r.bytesNeeded) return writeNothing(InstallStatus::NotEnoughSpace);
  }
  a.verdict = AdmissionVerdict::Write;
  r.status = InstallStatus::Completed;
  return a;
}

InstallResult restoreArchive(const PlatformPath& installDirectory, const PlatformPath& backupPath,
                             FileSystem& fs, RestoreAdmission* seen) {
  RestoreStart start;
  FileHandle backup = openFile(backupPath, OpenMode::ReadOnly, fs);
  start.backup = checkBackup(backup);
  // A backup that cannot be used never has the archive opened for writing.
  FileHandle archive;
  if (start.backup.check == BackupCheck::Whole)
    archive = openArchiveForInstall(installDirectory, fs);
  InstallLock lock(archive);
  static_cast<InstallStart&>(start) = startInstall(archive, lock);

  RestoreAdmission admission = admitRestore(archive, backup, start, installDirectory, fs);
  if (seen) *seen = admission;
  InstallResult result = admission.result;
  if (admission.verdict == AdmissionVerdict::WriteNothing) return result;
  const RestorePlan& p = admission.plan;
  result.installedCount = 0;
  const auto failed = [&](InstallStatus status) {
    result.status = status;
    result.failure = archive.failure();
    return result;
  };
  // Before the records: anything appended is cut back, and the archive is as it was.
  const auto cutBack = [&] {
    if (archive.truncate(p.archiveLength)) static_cast<void>(archive.flush());
    return failed(InstallStatus::PayloadWriteFailed);
  };

  if (!p.writes.empty()) {
    // The extension is a size, not a write: no byte of the damaged journal's block is
    // rewritten, so no power cut can garble its mark.
    if (p.journalAt > p.archiveLength && !(archive.truncate(p.journalAt) && archive.flush()))
      return cutBack();
    switch (writeJournal(archive, p.journalAt, 0, p.writes)) {
      case JournalWrite::Written:
        if (!archive.flush()) return cutBack();
        break;
      case JournalWrite::HoldsMark:
        // The saved index holds the journal's mark: its image may not be journaled.
        static_cast<void>(cutBack());
        result.failure = {};
        return result;
      case JournalWrite::ReadFailed:
        static_cast<void>(cutBack());
        return failed(InstallStatus::ArchiveUnreadable);
      case JournalWrite::WriteFailed:
        return cutBack();
    }
    // From here a failure leaves the journal: the next restore, install or repair
    // completes it, and the next restore cuts the rest.
    for (const FieldWrite& w : p.writes) {
      archive.seekTo(w.offset);
      if (!archive.writeBytes(w.bytes.data(), w.bytes.size()))
        return failed(InstallStatus::RecordWriteFailed);
      ++result.installedCount;
    }
    if (!archive.flush() || !archive.truncate(p.journalAt) || !archive.flush())
      return failed(InstallStatus::RecordWriteFailed);
  }
  // Every record is the backup's now: what lies past L is no record's.
  if (!archive.truncate(p.backupLength) || !archive.flush())
    return failed(InstallStatus::RecordWriteFailed);
  result.installedCount = result.expectedCount;
  return result;
}

DryRestore dryRunRestore(const PlatformPath& installDirectory, const PlatformPath& backupPath,
                         FileSystem& fs, bool hashData) {
  RestoreStart start;
  start.hashData = hashData;
  FileHandle backup = openFile(backupPath, OpenMode::ReadOnly, fs);
  start.backup = checkBackup(backup);
  ForeseenStart foreseen(installDirectory, fs);
  static_cast<InstallStart&>(start) = foreseen.state;
  RestoreAdmission admission = admitRestore(foreseen.seen(), backup, start, installDirectory, fs);
  return {foreseen.access, foreseen.activity, std::move(admission)};
}

}  // namespace vardelm
