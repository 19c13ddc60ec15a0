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

// The highest data offset a record the archive holds whole points at, or -1 when it
// could not be read: the half rewritten ones' too, which no cut may leave pointing past
// the end.
int64_t highestOffset(FileHandle& archive, int64_t length) {
  if (length < kIndexOffset) return 0;
  uint8_t count[4];
  if (!readAt(archive, kEntryCountOffset, count, sizeof count)) return -1;
  const int64_t records = std::min<int64_t>(std::max<int32_t>(0, loadInt32(count)),
                                            (length - kIndexOffset) / kRecordSize);
  int64_t highest = 0;
  Bytes chunk(static_cast<size_t>(kRecordsPerChunk * kRecordSize));
  for (int64_t k = 0; k < records; k += kRecordsPerChunk) {
    const int64_t n = std::min(kRecordsPerChunk, records - k);
    if (!readAt(archive, recordOffset(k), chunk.data(), static_cast<size_t>(n * kRecordSize)))
      return -1;
    for (int64_t r = 0; r < n; ++r)
      highest = std::max<int64_t>(
          highest, static_cast<uint32_t>(loadInt32(chunk.data() + r * kRecordSize + kNameSize)));
  }
  return highest;
}

// Where the restore's journal goes (JournalPlace); false when the archive could not be
// read.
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
    p.journalLength = lengthAt(alignUp(p.backupLength, kJournalBlockSize));
    // In place it ends no sooner than the data the records point at now: the cut to its
    // end leaves none pointing past the file. Its length does not depend on where it
    // starts, on a block's edge.
    const int64_t highest = highestOffset(archive, p.archiveLength);
    if (highest < 0) return false;
    p.journalAt = std::max(alignUp(p.backupLength, kJournalBlockSize),
                           alignUp(highest - p.journalLength, kJournalBlockSize));
    const int64_t room = look.trailerAt / kJournalBlockSize * kJournalBlockSize;
    if (look.trailerAt >= 0 && p.journalAt + p.journalLength <= room) {
      p.place = JournalPlace::InPlace;
      return true;
    }
    // It must end the file: never before S.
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
    r.status = InstallStatus::Restored;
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
  r.status = InstallStatus::Restored;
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
