#include "core/install/archive_backup.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>

#include "core/format/archive_format.h"
#include "core/format/journal_layout.h"
#include "core/install/install_lock.h"
#include "core/install/repair_archive.h"
#include "core/platform/temporary_file.h"

namespace vardelm {

namespace {

// The most bytes read or written at once: memory stays flat whatever the archive's size.
constexpr size_t kChunk = size_t{1} << 20;
// Records compared at once: whole records, about 1.2 MiB.
constexpr int64_t kRecordsPerChunk = 4096;
constexpr int64_t kFieldAt = kNameSize;  // a field's place in its record

// Reads n bytes at offset into buf; false when fewer arrived (a failed read, or a file
// shorter than it said: either way not the bytes that were there).
bool readAt(FileHandle& file, int64_t offset, uint8_t* buf, size_t n) {
  file.seekTo(offset);
  return file.readInto(buf, n) == n && !file.readFailed();
}

// A buffer of kChunk bytes on a 2 MiB boundary: on Linux a read at a page-aligned offset
// into a buffer that is not runs at a fraction of the speed, and a backup reads 1 GiB so.
class ChunkBuffer {
 public:
  ChunkBuffer() : bytes_(kChunk + kAlign) {
    const auto at = reinterpret_cast<uintptr_t>(bytes_.data());
    data_ = bytes_.data() + ((kAlign - at % kAlign) % kAlign);
  }
  uint8_t* data() { return data_; }

 private:
  static constexpr size_t kAlign = size_t{2} << 20;
  Bytes bytes_;
  uint8_t* data_;
};

// The chunk buffer, allocated once for a whole backup or restore: fresh memory for each
// run would be faulted in and zeroed again.
struct Chunks {
  ChunkBuffer buffers[1];
};

// Streams the file's bytes from..to through sum; false when a read failed or the file ended
// first. In chunks of 1 MiB, which the checksum reads while they are still in the
// processor's cache.
bool hashRange(FileHandle& file, int64_t from, int64_t to, Checksum& sum, Chunks& chunks) {
  uint8_t* buffer = chunks.buffers[0].data();
  for (int64_t at = from; at < to;) {
    const auto n = static_cast<size_t>(std::min<int64_t>(to - at, static_cast<int64_t>(kChunk)));
    if (!readAt(file, at, buffer, n)) return false;
    sum.update(buffer, n);
    at += static_cast<int64_t>(n);
  }
  return true;
}

// Flushes a file on a thread of its own while the caller goes on with other files: the
// bytes up to the saved length go to the disk while the data is read and checksummed, and
// the flush after the trailer has only the trailer left. Nothing else touches the file until
// finish(). A thread that cannot be started leaves it all to that last flush.
class FlushMeanwhile {
 public:
  explicit FlushMeanwhile(FileHandle& file) {
    try {
      thread_ = std::thread([this, &file] { flushed_ = file.flush(); });
    } catch (const std::system_error&) {
    }
  }
  ~FlushMeanwhile() { static_cast<void>(finish()); }
  FlushMeanwhile(const FlushMeanwhile&) = delete;
  FlushMeanwhile& operator=(const FlushMeanwhile&) = delete;
  // Waits for the flush; false when it failed.
  bool finish() {
    if (thread_.joinable()) thread_.join();
    return flushed_;
  }

 private:
  bool flushed_ = true;
  std::thread thread_;
};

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

namespace {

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
