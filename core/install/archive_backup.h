// Undoing installs: vpatch backup saves the archive's bytes every install may rewrite (its
// header and index) with its length L and a checksum of the data between the index and L
// (the layout: core/format/archive_backup_layout.h); vpatch restore (archive_restore.h)
// puts them back.
#pragma once

#include <cstdint>

#include "core/format/archive_backup_layout.h"
#include "core/format/checksum.h"
#include "core/install/install_result.h"
#include "core/platform/file_handle.h"
#include "core/platform/file_system.h"
#include "core/platform/temporary_file.h"

namespace vardelm {

// What became of the backup file, once the archive's side went well.
enum class BackupWrite {
  NotBegun,         // the archive's side failed first (BackupResult::archive says why)
  Written,          // the file is in place, whole (read back and checked)
  TargetIsArchive,  // the file to write is Data.qpk itself; nothing written
  TargetExists,     // a file is there and may not be replaced; nothing written
  NotRegular,       // a folder, a FIFO, a device is there: never replaced; nothing written
  CreateFailed,     // no temporary file could be made beside the target
  WriteFailed,      // writing or flushing it failed, or it did not read back whole
  ReplaceFailed,    // it could not be moved into place
};

// Why an archive or a backup's saved part cannot be restored as it stands: what it states
// runs past L. An install reads such an archive by its rules (only the records wholly
// inside count), but restoring it would leave records pointing at data not on the disk.
enum class SavedFault {
  None,
  NoRecordCount,  // shorter than the header and record count (54 bytes)
  IndexPastEnd,   // the index of E records ends past L
  RecordPastEnd,  // a record's data offset lies past L (a copy cut inside its data)
};

struct SavedFaultAt {
  SavedFault fault = SavedFault::None;
  int32_t entryCount = 0;   // E, where it was read
  int64_t record = -1;      // RecordPastEnd: the record
  uint32_t dataOffset = 0;  // and where it points
};

struct BackupResult {
  // The archive's side, told as an install's: not opened, another install holding the
  // lock, a pending install that could not be completed, a damaged journal, a failed read;
  // or ArchiveIncomplete, an archive that no backup could restore (archiveFault says why).
  InstallResult archive{InstallStatus::ArchiveRead, 0};
  SavedFaultAt archiveFault;
  BackupWrite write = BackupWrite::NotBegun;
  FileFailure writeFailure;  // the target's file call that failed
  BackupHeader saved;        // L and H, once written
  // With ExistingTarget::Replace: where the file that stood at target went (target.~N~),
  // empty when nothing was there or it held the very bytes written now.
  PlatformPath keptAs;
};

// Writes a backup of installDirectory's Data.qpk to target: a pending install completed
// first (as repair does), then, under the install lock taken shared (installs wait, other
// readers do not; the archive is only read), the archive read once front to back. The
// file is written beside target and moved there. An existing target stays with
// ExistingTarget::Keep (nothing written); with Replace it is moved to the first free
// target.~N~ (N from 1) by a move that never replaces, unless it holds the new backup's
// very bytes (then it is replaced): no backup is ever lost to a later one. Never when the
// target is the archive. A few buffers in memory, whatever the archive's size.
BackupResult backupArchive(const PlatformPath& installDirectory, const PlatformPath& target,
                           ExistingTarget existing, FileSystem& fs = platformFileSystem());

// A backup file looked at on its own.
enum class BackupCheck {
  Whole,
  NotOpened,
  ReadFailed,
  Damaged,  // cut, its layout broken or its checksum failing, or not restorable (flaw)
};

// Why a backup is Damaged.
enum class BackupFlaw {
  None,
  NotABackup,  // too short, another mark or version, another length than 64 + H, or an H
               // its saved E does not give
  Checksum,    // its checksum fails: cut or changed since it was written
  Saved,       // whole, but its saved part runs past L (savedFault says how)
  // The restore's own finds, in the bytes it writes from: they are not the bytes checked
  // (the file changed or ended while the restore ran), or a saved field it would write
  // spells the journal's mark with its record's bytes (fieldMakesMark), which the
  // install refuses too.
  ChangedWhileRead,
  HoldsJournalMark,
};

struct BackupLook {
  BackupCheck check = BackupCheck::NotOpened;
  FileFailure failure;  // for NotOpened and ReadFailed
  BackupFlaw flaw = BackupFlaw::None;
  SavedFaultAt savedFault;  // for BackupFlaw::Saved
  BackupHeader header;
  ChecksumBytes dataChecksum{};
  ChecksumBytes fileChecksum{};  // of bytes 0 .. 48 + H, as read
};

// Reads the whole backup once through its checksum, and refuses one whose saved part no
// restore could put back (SavedFault).
BackupLook checkBackup(FileHandle& backup);

// What of SavedFault the archive's first bytes show, given L: records is the saved part
// from `from` on (the header's 54 bytes at 0, whole records after them), n bytes of it.
// Fills *at at the first fault; checks nothing more once one is found.
void findSavedFault(int64_t from, const uint8_t* records, size_t n, int64_t archiveLength,
                    SavedFaultAt* at);

}  // namespace vardelm
