#include "core/apply_patch.h"

#include <set>

#include "core/file_handle.h"
#include "core/file_span.h"
#include "core/install_journal.h"
#include "core/install_lock.h"
#include "core/install_plan.h"

namespace vardelm {

namespace {

// The payload streamed from the patch to the archive's old end, then made durable: no
// record may point at data that is not yet on disk. Any fault cuts the archive back to
// length. The patch is shared for writing, so another program may cut it meanwhile:
// then the patch is at fault, not the archive, and nothing shorter is kept.
InstallStatus appendPayload(FileHandle& archive, int64_t length, const FileSpan& payload,
                            FileFailure* failure) {
  if (payload.empty()) return InstallStatus::Completed;
  archive.seekTo(length);
  const CopyStatus copied = copySpan(payload, archive);
  if (copied == CopyStatus::Copied && archive.flush()) return InstallStatus::Completed;
  if (copied == CopyStatus::Copied || copied == CopyStatus::WriteFailed)
    *failure = archive.failure();
  // Best effort: the failure is reported whatever these give.
  if (archive.truncate(length)) static_cast<void>(archive.flush());
  switch (copied) {
    case CopyStatus::SourceShrank:
      return InstallStatus::PatchShrank;
    case CopyStatus::SourceReadFailed:
      return InstallStatus::PatchReadFailed;
    case CopyStatus::Copied:
    case CopyStatus::WriteFailed:
      break;
  }
  return InstallStatus::PayloadWriteFailed;
}

// The planned records' new fields, in index order.
std::vector<FieldWrite> fieldWrites(const InstallPlan& plan, const PatchPackage& package) {
  std::vector<FieldWrite> writes;
  writes.reserve(plan.rewrites.size());
  const auto length = static_cast<uint32_t>(plan.archiveLength);
  for (const RecordRewrite& rewrite : plan.rewrites) {
    const PatchEntry& entry = package.entries[static_cast<size_t>(rewrite.entry)];
    FieldWrite w;
    w.offset = recordOffset(rewrite.record) + kNameSize;
    storeInt32(w.bytes.data(),
               static_cast<int32_t>(length + static_cast<uint32_t>(entry.payloadOffset)));
    storeInt32(w.bytes.data() + 4, entry.valueA);
    storeInt32(w.bytes.data() + 8, entry.valueB);
    writes.push_back(w);
  }
  return writes;
}

// The bytes the journal of these writes takes after the payload (install_journal.h):
// padding to a block boundary, each touched block with its offset and length, the
// trailer. None without writes.
int64_t journalSpace(int64_t length, int64_t payloadLength, const std::vector<FieldWrite>& writes) {
  if (writes.empty()) return 0;
  std::set<int64_t> blocks;
  for (const FieldWrite& w : writes) {
    blocks.insert(w.offset / kJournalBlockSize);
    blocks.insert((w.offset + kRecordFieldSize - 1) / kJournalBlockSize);
  }
  const int64_t end = length + payloadLength;
  if (end > 0) blocks.insert((end - 1) / kJournalBlockSize);
  const int64_t padding = (kJournalBlockSize - end % kJournalBlockSize) % kJournalBlockSize;
  return padding + static_cast<int64_t>(blocks.size()) * (kJournalBlockSize + 8 + 4) +
         kJournalTrailerSize;
}

// Cuts the file back to the archive's old length after a failed append or journal.
void cutBack(FileHandle& archive, int64_t length) {
  // Best effort: the failure is reported whatever these give.
  if (archive.truncate(length)) static_cast<void>(archive.flush());
}

// The journal step, after the payload's flush: the new image of every block the record
// writes touch, made durable before the first of them, so a cut from here on can be
// completed.
bool journalWrites(FileHandle& archive, const InstallPlan& plan, int64_t payloadLength,
                   const std::vector<FieldWrite>& writes) {
  return writeJournal(archive, plan.archiveLength, payloadLength, writes) ==
             JournalWrite::Written &&
         archive.flush();
}

}  // namespace

int progressPercent(int32_t done, int32_t total) {
  return static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

InstallResult applyPatch(const PlatformPath& installDirectory, const PatchPackage& package,
                         const ProgressCallback& onProgress, FileSystem& fs) {
  InstallResult result;
  result.expectedCount = static_cast<int32_t>(package.entries.size());
  FileHandle archive = openArchiveForInstall(installDirectory, fs);
  if (archive.isNull()) {
    result.failure = archive.failure();
    return result;
  }
  result.archiveOpened = true;
  // Before the length is read: another install may be about to append at it.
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

  // An install cut short before is completed first: its records are half rewritten.
  switch (completeInterruptedInstall(archive)) {
    case Recovery::NothingPending:
      break;
    case Recovery::Completed:
      result.completedInterrupted = true;
      break;
    case Recovery::ReadFailed:
      result.status = InstallStatus::ArchiveUnreadable;
      return result;
    case Recovery::WriteFailed:
      result.status = InstallStatus::InterruptedNotCompleted;
      return result;
  }

  const DryRun run = dryRunInstall(archive, package);
  const bool completedInterrupted = result.completedInterrupted;
  result = run.result;
  result.completedInterrupted = completedInterrupted;
  if (result.status != InstallStatus::Completed) return result;
  // From here the result says what was done, not what was planned.
  result.installedCount = 0;
  const int64_t length = run.plan.archiveLength;
  const int64_t payloadLength = package.payload.size();

  const std::vector<FieldWrite> writes = fieldWrites(run.plan, package);

  // A disk that is plainly too full is found before anything is written. The figure
  // can be stale or unknown, so the append and the journal still handle a full disk.
  // The journal's few blocks count in the check; the player is shown the payload's size.
  result.bytesNeeded = payloadLength;
  const int64_t needed = payloadLength + journalSpace(length, payloadLength, writes);
  int64_t available = 0;
  if (needed > 0 && fs.freeBytes(installDirectory, &available)) {
    result.bytesAvailable = available;
    if (available < needed) {
      result.status = InstallStatus::NotEnoughSpace;
      return result;
    }
  }

  result.status = appendPayload(archive, length, package.payload, &result.failure);
  if (result.status != InstallStatus::Completed) return result;
  // A payload is the patch author's bytes: one that ends the archive in a valid journal
  // would hand the next install or repair a list of blocks to write anywhere in it.
  const JournalState tail = findJournal(archive).state;
  if (tail != JournalState::None) {
    cutBack(archive, length);
    // A failed look cannot tell: the append is then not known to be safe to keep.
    result.status = tail == JournalState::Pending ? InstallStatus::PatchEndsInJournal
                                                  : InstallStatus::PayloadWriteFailed;
    return result;
  }

  if (!writes.empty() && !journalWrites(archive, run.plan, payloadLength, writes)) {
    result.failure = archive.failure();
    cutBack(archive, length);
    result.status = InstallStatus::PayloadWriteFailed;
    return result;
  }

  // A failed write from here on leaves the journal: the next install, or vpatch repair,
  // completes this one.
  for (const FieldWrite& w : writes) {
    if (onProgress) onProgress(progressPercent(result.installedCount + 1, result.expectedCount));
    archive.seekTo(w.offset);
    if (!archive.writeBytes(w.bytes.data(), w.bytes.size())) {
      result.failure = archive.failure();
      result.status = InstallStatus::RecordWriteFailed;
      return result;
    }
    ++result.installedCount;
  }
  if (!archive.flush()) {
    result.failure = archive.failure();
    result.status = InstallStatus::RecordWriteFailed;
    return result;
  }
  // The journal goes: a finished install leaves the archive followed by the payload only.
  if (!writes.empty() && !(archive.truncate(length + payloadLength) && archive.flush()))
    result.status = InstallStatus::RecordWriteFailed;
  return result;
}

}  // namespace vardelm
