/*
 * Reads the archive's index through one read-only handle: the journal and lock state first, then
 * the stated record count, then the records. The scan comes last because it needs both the count
 * and the file's length.
 */
#include "core/install/archive_listing.h"

#include "core/format/archive_format.h"
#include "core/install/repair_archive.h"
#include "core/platform/file_handle.h"

namespace vardelm {

std::optional<ArchiveIndex> readArchiveIndex(const PlatformPath& installDirectory, FileSystem& fs,
                                             FileFailure* failure) {
  FileHandle archive = openFile(archivePath(installDirectory), OpenMode::ReadOnly, fs);
  const auto failed = [&]() -> std::optional<ArchiveIndex> {
    if (failure) *failure = archive.failure();
    return std::nullopt;
  };
  if (archive.isNull()) return failed();
  ArchiveIndex index;
  const ArchiveActivity activity = lookAtArchive(archive);
  // Only a failed read stops the listing; a pending or damaged journal just sets its flag, and the
  // records are still read.
  if (activity.journal == JournalState::ReadFailed) return failed();
  index.interruptedInstall = activity.journal == JournalState::Pending;
  index.damagedJournal = activity.journal == JournalState::Damaged;
  index.installLock = activity.lock;
  index.restoreRunning = activity.restoreRunning;
  const int64_t length = archive.length();
  archive.seekTo(kEntryCountOffset);
  index.entryCount = archive.readInt32();
  // The count itself is not checked here: if 10 are stated and 7 fit, entryCount stays 10 beside 7
  // records.
  if (archive.readFailed() || length < 0) return failed();
  RecordScan scan(archive, index.entryCount, length);
  while (const uint8_t* record = scan.next()) {
    const RecordField field = decodeRecordField(record + kNameSize);
    index.records.push_back(
        {Text(recordName(record)), field.dataOffset, field.valueA, field.valueB});
  }
  // A null record also ends the loop when a read fails, so a partial list is dropped here, not
  // returned as complete.
  if (scan.failed()) return failed();
  return index;
}

}  // namespace vardelm
