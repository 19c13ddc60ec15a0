#include "core/apply_patch.h"

#include "core/file_handle.h"
#include "core/file_span.h"
#include "core/install_lock.h"
#include "core/install_plan.h"

namespace vardelm {

namespace {

// The payload streamed from the patch to the archive's old end, then made durable: no
// record may point at data that is not yet on disk. Any fault cuts the archive back to
// length. The patch is shared for writing, so another program may cut it meanwhile:
// then the patch is at fault, not the archive, and nothing shorter is kept.
InstallStatus appendPayload(FileHandle& archive, int64_t length, const FileSpan& payload) {
  if (payload.empty()) return InstallStatus::Completed;
  archive.seekTo(length);
  const CopyStatus copied = copySpan(payload, archive);
  if (copied == CopyStatus::Copied && archive.flush()) return InstallStatus::Completed;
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

}  // namespace

int progressPercent(int32_t done, int32_t total) {
  return static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

InstallResult applyPatch(const PlatformPath& installDirectory, const PatchPackage& package,
                         const ProgressCallback& onProgress, FileSystem& fs) {
  InstallResult result;
  result.expectedCount = static_cast<int32_t>(package.entries.size());
  FileHandle archive = openArchiveForInstall(installDirectory, fs);
  if (archive.isNull()) return result;
  // Before the length is read: another install may be about to append at it.
  InstallLock lock(archive);
  switch (lock.acquire()) {
    case LockResult::Taken:
      break;
    case LockResult::HeldElsewhere:
      result.archiveOpened = true;
      result.status = InstallStatus::AnotherInstall;
      return result;
    case LockResult::Failed:
      result.archiveOpened = true;
      result.status = InstallStatus::LockFailed;
      return result;
  }

  const DryRun run = dryRunInstall(archive, package);
  result = run.result;
  if (result.status != InstallStatus::Completed) return result;
  // From here the result says what was done, not what was planned.
  result.installedCount = 0;
  const int64_t length = run.plan.archiveLength;

  result.status = appendPayload(archive, length, package.payload);
  if (result.status != InstallStatus::Completed) return result;

  for (const RecordRewrite& rewrite : run.plan.rewrites) {
    const PatchEntry& entry = package.entries[static_cast<size_t>(rewrite.entry)];
    if (onProgress) onProgress(progressPercent(result.installedCount + 1, result.expectedCount));
    uint8_t field[kRecordFieldSize];
    storeInt32(field, static_cast<int32_t>(static_cast<uint32_t>(length) +
                                           static_cast<uint32_t>(entry.payloadOffset)));
    storeInt32(field + 4, entry.valueA);
    storeInt32(field + 8, entry.valueB);
    const int64_t at = recordOffset(rewrite.record) + kNameSize;
    archive.seekTo(at);
    if (!archive.writeBytes(field, sizeof field)) {
      // A short write may have torn the field: put the old bytes back.
      // Best effort: the failure is reported whatever these give.
      archive.seekTo(at);
      static_cast<void>(archive.writeBytes(rewrite.oldField.data(), rewrite.oldField.size()));
      static_cast<void>(archive.flush());
      result.status = InstallStatus::RecordWriteFailed;
      return result;
    }
    ++result.installedCount;
  }
  if (!archive.flush()) result.status = InstallStatus::RecordWriteFailed;
  return result;
}

}  // namespace vardelm
