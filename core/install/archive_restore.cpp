#include "core/install/archive_restore.h"

#include <algorithm>
#include <cstring>

#include "core/format/archive_format.h"
#include "core/format/journal_layout.h"
#include "core/install/backup_chunks.h"
#include "core/install/install_lock.h"

namespace vardelm {

namespace {

// The sector a torn write garbles whole (the fault file system's; a disk's may be larger).
constexpr int64_t kSector = 512;
// Records compared at once: whole records, about 1.2 MiB.
constexpr int64_t kRecordsPerChunk = 4096;
constexpr int64_t kFieldAt = kNameSize;  // a field's place in its record

// The saved bytes against the archive's, record by record: fields that differ become
// writes, any other byte that differs a mismatch.
struct Comparison {
  bool readFailed = false;
  bool backupReadFailed = false;
  bool headerDiffers = false;
  bool countDiffers = false;
  int64_t records = 0;      // records saved, whole or in part
  int64_t namesDiffer = 0;  // records whose name or trailer differs
  std::vector<FieldWrite> writes;
};

Comparison compareSaved(FileHandle& archive, FileHandle& backup, const BackupHeader& h,
                        int64_t archiveLength) {
  Comparison c;
  const int64_t saved = h.savedLength;
  const size_t chunk = static_cast<size_t>(kRecordsPerChunk * kRecordSize);
  Bytes mine(chunk), theirs(chunk);
  const auto load = [&](int64_t from, size_t n) {
    if (!readAt(archive, from, mine.data(), n)) return c.readFailed = true, false;
    if (!readAt(backup, kBackupHeaderSize + from, theirs.data(), n))
      return c.backupReadFailed = true, false;
    return true;
  };
  const auto differs = [&](int64_t from, int64_t to, int64_t base) {
    return std::memcmp(mine.data() + (from - base), theirs.data() + (from - base),
                       static_cast<size_t>(to - from)) != 0;
  };
  const int64_t headerEnd = std::min(saved, kIndexOffset);
  if (!load(0, static_cast<size_t>(headerEnd))) return c;
  c.headerDiffers = differs(0, headerEnd, 0);
  if (headerEnd > kEntryCountOffset) c.countDiffers = differs(kEntryCountOffset, headerEnd, 0);
  for (int64_t base = kIndexOffset; base < saved;) {
    const int64_t end = std::min(saved, base + static_cast<int64_t>(chunk));
    if (!load(base, static_cast<size_t>(end - base))) return c;
    for (int64_t r = base; r < end; r += kRecordSize) {
      ++c.records;
      const int64_t recordEnd = std::min(end, r + kRecordSize);
      const int64_t field = r + kFieldAt;
      const int64_t fieldEnd = std::min(recordEnd, field + kRecordFieldSize);
      // A field cut by H lies partly past L: installs rewrite it once the archive holds
      // it whole, and the cut to L takes the rest.
      const bool fieldWhole = field + kRecordFieldSize <= archiveLength;
      bool other = differs(r, std::min(recordEnd, field), base) ||
                   (fieldEnd < recordEnd && differs(fieldEnd, recordEnd, base));
      if (field < fieldEnd && differs(field, fieldEnd, base)) {
        if (!fieldWhole) {
          other = true;
        } else {
          FieldWrite w{field, {}};
          std::memcpy(w.bytes.data(), theirs.data() + (field - base),
                      static_cast<size_t>(fieldEnd - field));
          if (fieldEnd < field + kRecordFieldSize &&
              !readAt(archive, fieldEnd, w.bytes.data() + (fieldEnd - field),
                      static_cast<size_t>(field + kRecordFieldSize - fieldEnd))) {
            c.readFailed = true;
            return c;
          }
          c.writes.push_back(w);
        }
      }
      if (other) ++c.namesDiffer;
    }
    base = end;
  }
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

// Where the restore's journal goes (JournalPlace); false when the archive's end could
// not be read.
bool placeJournal(FileHandle& archive, RestorePlan& p) {
  p.place = JournalPlace::Appended;
  p.journalAt = p.archiveLength;
  p.journalLength = 0;
  if (p.writes.empty()) return true;
  const auto lengthAt = [&p](int64_t at) {
    return journalLength(p.backupLength, at - p.backupLength, p.writes);
  };
  const JournalLook look = p.damagedJournal ? findJournal(archive) : JournalLook{};
  if (look.state == JournalState::ReadFailed) return false;
  if (look.state == JournalState::Damaged) {
    // Nothing the saved records point at lies past L; the block that holds the damaged
    // trailer is never written, so no torn write can garble it.
    p.damagedTrailerAt = look.trailerAt;
    p.journalAt = alignUp(p.backupLength, kJournalBlockSize);
    p.journalLength = lengthAt(p.journalAt);
    const int64_t room = look.trailerAt / kJournalBlockSize * kJournalBlockSize;
    if (look.trailerAt >= 0 && p.journalAt + p.journalLength <= room) {
      p.place = JournalPlace::InPlace;
      return true;
    }
    // It must end the file: never before S. Its length does not depend on where it
    // starts, on a block's edge.
    p.place = JournalPlace::MarksAhead;
    p.journalAt =
        std::max(p.journalAt, alignUp(p.archiveLength - p.journalLength, kJournalBlockSize));
    return true;
  }
  bool readFailed = false;
  if (lastBlockHoldsMark(archive, p.archiveLength, &readFailed))
    p.journalAt = alignUp(p.archiveLength, kJournalBlockSize);
  if (readFailed) return false;
  p.journalLength = lengthAt(p.journalAt);
  return true;
}

// Where the next of MarksAhead's trailers goes after one at at: last, once it lies within
// reach, else as far as a trailer can lie and still be seen from the end it makes should
// its own marks not reach the disk (its marks within the 4 KiB before that end), ending
// on a sector's edge so that the next step's write never touches its sector.
int64_t nextTrailerStep(int64_t at, int64_t last) {
  constexpr int64_t kSeen = 4096 + kJournalTrailerSize - 16;  // the marks' 16 bytes
  if (last + kJournalTrailerSize <= at + kSeen) return last;
  return (at + kSeen) / kSector * kSector - kJournalTrailerSize;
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
  switch (start.backup.check) {
    case BackupCheck::Whole:
      break;
    case BackupCheck::NotOpened:
    case BackupCheck::ReadFailed:
      r.failure = start.backup.failure;
      return writeNothing(InstallStatus::BackupUnreadable);
    case BackupCheck::Damaged:
      return writeNothing(InstallStatus::BackupDamaged);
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
      r.restoreRunning = start.restoreRunning;
      return writeNothing(InstallStatus::AnotherInstall);
    case LockResult::Failed:
      return writeNothing(InstallStatus::LockFailed);
  }
  switch (start.recovery) {
    case Recovery::NothingPending:
      break;
    case Recovery::Completed:
      r.completedInterrupted = true;
      r.interruptedRestore = start.interruptedRestore;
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
  if (p.archiveLength < h.archiveLength)
    return writeNothing(InstallStatus::ArchiveShorterThanBackup);

  Comparison c = compareSaved(archive, backup, h, p.archiveLength);
  if (c.backupReadFailed) {
    r.failure = backup.failure();
    return writeNothing(InstallStatus::BackupUnreadable);
  }
  if (c.readFailed) {
    r.failure = archive.failure();
    return writeNothing(InstallStatus::ArchiveUnreadable);
  }
  if (c.countDiffers || (c.records > 0 && c.namesDiffer * 2 > c.records))
    return writeNothing(InstallStatus::BackupOfAnotherArchive);
  if (c.headerDiffers || c.namesDiffer > 0) {
    a.mismatch = c.headerDiffers ? BackupMismatch::Header : BackupMismatch::Names;
    return writeNothing(InstallStatus::ArchiveChangedSinceBackup);
  }
  {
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
  if (!placeJournal(archive, p)) {
    r.failure = archive.failure();
    return writeNothing(InstallStatus::ArchiveUnreadable);
  }
  r.bytesNeeded = std::max<int64_t>(0, p.journalAt + p.journalLength - p.archiveLength);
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
  // The restore's byte first, let go last (made first, destroyed last): an install that
  // finds the lock held sees it, and says a restore is running.
  InstallLock restoring(archive, InstallLockMode::Exclusive, kRestoreLockOffset);
  InstallLock lock(archive);
  const LockResult mine = archive.isNull() ? LockResult::Taken : restoring.acquire();
  if (mine == LockResult::Taken) {
    static_cast<InstallStart&>(start) = startInstall(archive, lock);
  } else {
    start.opened = true;
    start.lock = mine;
    start.restoreRunning = mine == LockResult::HeldElsewhere;
  }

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
  const int64_t journalEnd = p.journalAt + p.journalLength;
  const int64_t payload = p.journalAt - p.backupLength;

  if (!p.writes.empty()) {
    JournalWrite written = JournalWrite::Written;
    switch (p.place) {
      case JournalPlace::Appended:
        // The extension is a size, not a write: no byte of the archive's last block is
        // rewritten.
        if (p.journalAt > p.archiveLength && !(archive.truncate(p.journalAt) && archive.flush()))
          return cutBack();
        written = writeJournal(archive, p.backupLength, payload, p.writes, JournalKind::Restore);
        if (written == JournalWrite::Written && !archive.flush()) return cutBack();
        break;
      case JournalPlace::InPlace:
        // The damaged trailer still ends the file until the cut to the journal's end,
        // which makes the restore's journal the one that does.
        written = writeJournal(archive, p.backupLength, payload, p.writes, JournalKind::Restore);
        if (written == JournalWrite::Written &&
            !(archive.flush() && archive.truncate(journalEnd) && archive.flush()))
          return failed(InstallStatus::RecordWriteFailed);
        break;
      case JournalPlace::MarksAhead: {
        // Trailers of ours toward the new end, zeros but their marks: damaged, as the
        // archive was, until the rest of the journal around the last makes it whole. No
        // write ever touches the sector of the one that keeps the damage in view.
        const int64_t last = journalEnd - kJournalTrailerSize;
        const int64_t floor = alignUp(p.backupLength, kJournalBlockSize);
        int64_t shown = p.damagedTrailerAt;
        // The damaged trailer in the sector of the file's last byte, which the growth's
        // first write touches: one in the sector before it first, in place.
        const int64_t before = shown / kSector * kSector - kJournalTrailerSize;
        if (p.archiveLength % kSector != 0 && shown / kSector == (p.archiveLength - 1) / kSector &&
            before >= floor) {
          if (!writeMarkedTrailer(archive, before) || !archive.flush())
            return failed(InstallStatus::RecordWriteFailed);
          shown = before;
        }
        for (int64_t at = shown; at != last;) {
          // Never below L's next block: what lies before it may be the game's.
          at = std::max(nextTrailerStep(at, last), floor);
          if (!writeMarkedTrailer(archive, at) || !archive.flush())
            return failed(InstallStatus::RecordWriteFailed);
          if (at != last) shown = at;
        }
        // The sector of the last trailer before the journal's own, where the journal's
        // body goes over it, is written last: while the journal's trailer is written, it
        // keeps the damage in view should that sector be garbled.
        HeldBack held;
        held.from = std::max(p.journalAt, shown / kSector * kSector);
        held.to = std::min(last, alignUp(shown + kJournalTrailerSize, kSector));
        const bool holding = held.from < held.to;
        written = writeJournal(archive, p.backupLength, payload, p.writes, JournalKind::Restore,
                               JournalMarks::AlreadyThere, holding ? &held : nullptr);
        if (written == JournalWrite::Written) {
          if (!archive.flush()) return failed(InstallStatus::RecordWriteFailed);
          archive.seekTo(held.from);
          if (holding && !(archive.writeBytes(held.bytes) && archive.flush()))
            return failed(InstallStatus::RecordWriteFailed);
        }
        break;
      }
    }
    // Over a damaged journal nothing is cut back: the archive reads as damaged still.
    const bool appended = p.place == JournalPlace::Appended;
    switch (written) {
      case JournalWrite::Written:
        break;
      case JournalWrite::HoldsMark:
        // The saved index holds the journal's mark: its image may not be journaled.
        if (appended) static_cast<void>(cutBack());
        result.status =
            appended ? InstallStatus::PayloadWriteFailed : InstallStatus::RecordWriteFailed;
        result.failure = {};
        return result;
      case JournalWrite::ReadFailed:
        if (appended) static_cast<void>(cutBack());
        return failed(InstallStatus::ArchiveUnreadable);
      case JournalWrite::WriteFailed:
        return appended ? cutBack() : failed(InstallStatus::RecordWriteFailed);
    }
    // From here a failure leaves the restore's journal: the next restore, install or
    // repair completes it, which leaves the backup's archive.
    for (const FieldWrite& w : p.writes) {
      archive.seekTo(w.offset);
      if (!archive.writeBytes(w.bytes.data(), w.bytes.size()))
        return failed(InstallStatus::RecordWriteFailed);
      ++result.installedCount;
    }
    if (!archive.flush()) return failed(InstallStatus::RecordWriteFailed);
  }
  // Every record is the backup's now: what lies past L is no record's, the journal
  // included.
  if (!archive.truncate(p.backupLength) || !archive.flush())
    return failed(InstallStatus::RecordWriteFailed);
  result.installedCount = result.expectedCount;
  return result;
}

DryRestore dryRunRestore(const PlatformPath& installDirectory, const PlatformPath& backupPath,
                         FileSystem& fs) {
  RestoreStart start;
  FileHandle backup = openFile(backupPath, OpenMode::ReadOnly, fs);
  start.backup = checkBackup(backup);
  ForeseenStart foreseen(installDirectory, fs);
  static_cast<InstallStart&>(start) = foreseen.state;
  RestoreAdmission admission = admitRestore(foreseen.seen(), backup, start, installDirectory, fs);
  return {foreseen.access, foreseen.activity, std::move(admission)};
}

}  // namespace vardelm
