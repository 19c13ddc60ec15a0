#include "core/apply_patch.h"

#include "core/file_handle.h"
#include "core/install_lock.h"
#include "core/install_plan.h"

namespace vardelm {

int progressPercent(int32_t done, int32_t total) {
  return static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

InstallResult applyPatch(const PlatformPath& installDirectory, const PatchPackage& package,
                         const ProgressCallback& onProgress, FileSystem& fs) {
  InstallResult result;
  result.expectedCount = static_cast<int32_t>(package.entries.size());
  FileHandle archive = openFile(archivePath(installDirectory), OpenMode::ReadWrite, fs);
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

  // No record may point at data that is not yet on disk: append and flush first.
  archive.seekTo(length);
  if (!package.payload.empty() && !(archive.writeBytes(package.payload) && archive.flush())) {
    // Best effort: the failure is reported whatever these give.
    if (archive.truncate(length)) static_cast<void>(archive.flush());
    result.status = InstallStatus::PayloadWriteFailed;
    return result;
  }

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
