#include "core/install/apply_patch.h"

#include <algorithm>

#include "core/install/install_admission.h"
#include "core/install/install_journal.h"
#include "core/install/install_lock.h"
#include "core/platform/file_handle.h"
#include "core/platform/file_span.h"

namespace vardelm {

namespace {

// The payload streamed from the patch to the archive's old end, then made durable: no
// record may point at data that is not yet on disk. Any fault cuts the archive back to
// length. The patch is shared for writing, so another program may cut it meanwhile:
// then the patch is at fault, not the archive, and nothing shorter is kept.
// The journal's mark is refused in it, across the join with the archive's last bytes too,
// as the record writes will leave them.
Refusal appendPayload(FileHandle& archive, int64_t length, const FileSpan& payload,
                      const std::vector<FieldWrite>& writes, FileFailure* failure) {
  if (payload.empty()) return std::nullopt;
  const std::optional<RefusedBytes> mark = journalMarkAt(archive, length, writes);
  if (!mark) {
    *failure = archive.failure();
    return InstallStatus::ArchiveUnreadable;
  }
  archive.seekTo(length);
  const CopyStatus copied = copySpan(payload, archive, &*mark);
  if (copied == CopyStatus::Copied && archive.flush()) return std::nullopt;
  if (copied == CopyStatus::Copied || copied == CopyStatus::WriteFailed)
    *failure = archive.failure();
  if (copied == CopyStatus::SourceReadFailed) *failure = payload.failure();  // the patch's call
  // Best effort: the failure is reported whatever these give.
  if (archive.truncate(length)) static_cast<void>(archive.flush());
  switch (copied) {
    case CopyStatus::SourceShrank:
      return InstallStatus::PatchShrank;
    case CopyStatus::SourceReadFailed:
      return InstallStatus::PatchReadFailed;
    case CopyStatus::SourceRefused:
      return InstallStatus::PatchHoldsJournalMark;
    case CopyStatus::Copied:
    case CopyStatus::WriteFailed:
      break;
  }
  return InstallStatus::PayloadWriteFailed;
}

// Cuts the file back to the archive's old length after a failed journal; false when the
// cut failed, and whatever was written stays.
bool cutBack(FileHandle& archive, int64_t length) {
  if (!archive.truncate(length)) return false;
  // Best effort: the failure is reported whatever the flush gives.
  static_cast<void>(archive.flush());
  return true;
}

// The journal step, after the payload's flush: the new image of every block the record
// writes touch, made durable before the first of them, so a cut from here on can be
// completed.
Refusal journalWrites(FileHandle& archive, const InstallPlan& plan, int64_t payloadLength,
                      const std::vector<FieldWrite>& writes) {
  switch (writeJournal(archive, plan.archiveLength, payloadLength, writes)) {
    case JournalWrite::Written:
      if (archive.flush()) return std::nullopt;
      return InstallStatus::PayloadWriteFailed;
    case JournalWrite::HoldsMark:
      return InstallStatus::PatchHoldsJournalMark;
    case JournalWrite::ReadFailed:
      return InstallStatus::ArchiveUnreadable;
    case JournalWrite::WriteFailed:
      break;
  }
  return InstallStatus::PayloadWriteFailed;
}

}  // namespace

int progressPercent(int32_t done, int32_t total) {
  return static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

InstallResult applyPatch(const PlatformPath& installDirectory, const PatchPackage& package,
                         const ProgressCallback& onProgress, FileSystem& fs) {
  FileHandle archive = openArchiveForInstall(installDirectory, fs);
  // Before the length is read: another install may be about to append at it.
  InstallLock lock(archive);
  const InstallStart state = startInstall(archive, lock);

  const Admission admission = admitInstall(archive, state, package, installDirectory, fs);
  InstallResult result = admission.result;
  if (admission.verdict == AdmissionVerdict::WriteNothing) return result;
  // From here the result says what was done, not what was planned.
  result.installedCount = 0;
  const int64_t length = admission.plan.archiveLength;
  const int64_t payloadLength = package.payload.size();
  const std::vector<FieldWrite>& writes = admission.writes;

  // The copy refuses a payload that holds the journal's mark in the very bytes it writes:
  // the patch is shared for writing, so no look before the copy could stand for it.
  if (const Refusal failed =
          appendPayload(archive, length, package.payload, writes, &result.failure)) {
    result.status = *failed;
    return result;
  }
  if (!writes.empty()) {
    if (const Refusal failed = journalWrites(archive, admission.plan, payloadLength, writes)) {
      result.status = *failed;
      if (result.status != InstallStatus::PatchHoldsJournalMark) result.failure = archive.failure();
      // A journal whose marks were written before the failure stays when the cut fails:
      // the next install or vpatch repair completes it.
      if (!cutBack(archive, length)) result.journalRemains = journalLeft(archive);
      return result;
    }
  }

  // A failed write from here on leaves the journal: the next install, or vpatch repair,
  // completes this one.
  for (const FieldWrite& w : writes) {
    if (onProgress) onProgress(progressPercent(result.installedCount + 1, result.expectedCount));
    archive.seekTo(w.offset);
    if (!archive.writeBytes(w.bytes.data(), w.bytes.size())) {
      result.failure = archive.failure();
      result.status = InstallStatus::RecordWriteFailed;
      result.journalRemains = true;
      return result;
    }
    ++result.installedCount;
  }
  if (!archive.flush()) {
    result.failure = archive.failure();
    result.status = InstallStatus::RecordWriteFailed;
    result.journalRemains = true;
    return result;
  }
  // The journal goes: a finished install leaves the archive followed by the payload only.
  // A failed cut leaves it to be completed; a failed flush after the cut leaves none.
  if (writes.empty()) return result;
  const bool cut = archive.truncate(length + payloadLength);
  if (!cut || !archive.flush()) {
    result.failure = archive.failure();
    result.status = InstallStatus::RecordWriteFailed;
    result.journalRemains = !cut;
  }
  return result;
}

}  // namespace vardelm
