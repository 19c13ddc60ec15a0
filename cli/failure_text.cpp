#include "cli/failure_text.h"

#include <optional>
#include <string>

#include "cli/terminal.h"
#include "core/format/journal_layout.h"
#include "core/platform/elevation.h"
#include "core/text/cp936.h"

namespace vardelm::cli {

std::string journalMarkText() {
  return "the mark of the installer's journal (" + std::string(kJournalMark) + ")";
}

std::string activityLines(bool interruptedInstall, bool damagedJournal, LockProbe installLock,
                          bool restoreRunning) {
  std::string lines;
  if (interruptedInstall)
    lines += "Interrupted install pending: vpatch repair, or the next install, completes it\n";
  if (damagedJournal) lines += std::string(kJournalDamagedAdvice) + "\n";
  if (installLock == LockProbe::Held)
    lines += restoreRunning ? "A restore is writing this archive now\n"
                            : "An install is writing this archive now\n";
  if (installLock == LockProbe::Unknown) lines += "Whether an install is running is unknown\n";
  return lines;
}

Json installRunning(LockProbe installLock) {
  if (installLock == LockProbe::Unknown) return Json(nullptr);
  return Json(installLock == LockProbe::Held);
}

namespace {

// Why a patch that read at first cannot be installed or failed while its payload was
// copied; null for the other statuses.
std::optional<std::string> patchFaultText(InstallStatus status) {
  switch (status) {
    case InstallStatus::PatchShrank:
      return "the patch became shorter while its data was copied (another program changed "
             "it)";
    case InstallStatus::PatchReadFailed:
      return "reading the patch's data failed";
    case InstallStatus::PatchHoldsJournalMark:
      return "the patch's data or record values hold " + journalMarkText() +
             ", which only a journal of its own may carry: stopped there, it could read as an "
             "interrupted install for the next install to complete";
    case InstallStatus::Completed:
    case InstallStatus::ArchiveNotOpened:
    case InstallStatus::AnotherInstall:
    case InstallStatus::LockFailed:
    case InstallStatus::ArchiveUnreadable:
    case InstallStatus::ArchiveTooLarge:
    case InstallStatus::PayloadWriteFailed:
    case InstallStatus::RecordWriteFailed:
    case InstallStatus::InterruptedNotCompleted:
    case InstallStatus::NotEnoughSpace:
    case InstallStatus::NothingMatched:
    case InstallStatus::AlreadyInstalled:
    case InstallStatus::JournalDamaged:
    case InstallStatus::BackupUnreadable:
    case InstallStatus::BackupDamaged:
    case InstallStatus::BackupOfAnotherArchive:
    case InstallStatus::ArchiveChangedSinceBackup:
    case InstallStatus::ArchiveShorterThanBackup:
    case InstallStatus::ArchiveIncomplete:
    case InstallStatus::Restored:
    case InstallStatus::ArchiveRead:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::string installReason(const std::string& archive, const InstallResult& result,
                          const std::string& patch) {
  if (const std::optional<std::string> why = patchFaultText(result.status)) {
    // The patch's own call that failed, when one did (a read of its payload).
    std::string text = patch.empty() ? *why : patch + ": " + *why;
    if (result.failure.kind != FailureKind::None) text += ": " + describeFailure(result.failure);
    return text + leftAsItWas(result);
  }
  if (result.status == InstallStatus::JournalDamaged) return archive + ": " + kJournalDamagedAdvice;
  if (result.status == InstallStatus::AnotherInstall && result.restoreRunning)
    return archive + ": vpatch restore is writing it now; nothing was written";
  if (result.status == InstallStatus::InterruptedNotCompleted && result.interruptedRestore)
    return (result.failure.kind == FailureKind::None ? archive
                                                     : fileReason(archive, result.failure)) +
           "; a restore was cut short here: running the same restore again finishes it";
  if (result.status == InstallStatus::NotEnoughSpace)
    return archive + ": " + std::to_string(result.bytesNeeded) +
           " bytes of free space needed (the patch's data and the install's journal after it), " +
           std::to_string(result.bytesAvailable) + " available on its disk";
  if (result.status == InstallStatus::Completed || result.failure.kind == FailureKind::None)
    return "";
  return fileReason(archive, result.failure);
}

void printInstallReason(const char* command, const std::string& archive,
                        const InstallResult& result, const std::string& patch) {
  const std::string reason = installReason(archive, result, patch);
  if (!reason.empty()) printError(command, reason);
}

std::string leftAsItWas(const InstallResult& result) {
  return result.completedInterrupted
             ? "; once the interrupted install was completed, nothing more was written to "
               "Data.qpk"
             : "; Data.qpk was left as it was";
}

std::string savedFaultText(const SavedFaultAt& fault, int64_t length) {
  const std::string end = ", past the end at " + std::to_string(length);
  switch (fault.fault) {
    case SavedFault::NoRecordCount:
      return std::to_string(length) + " bytes, shorter than the header and record count (" +
             std::to_string(kIndexOffset) + " bytes)";
    case SavedFault::IndexPastEnd:
      return "the index of " + std::to_string(fault.entryCount) + " records ends at byte " +
             std::to_string(savedLength(fault.entryCount)) + end;
    case SavedFault::RecordPastEnd:
      return "record " + std::to_string(fault.record) + " points at " +
             std::to_string(fault.dataOffset) + end;
    case SavedFault::None:
      break;
  }
  return "";
}

std::string outcomeLine(const Text& text, Outcome outcome) {
  if (outcome == Outcome::ArchiveAccessDenied && canElevate())
    return forTerminal(text + "（" + texts::kRunAsAdministrator + "）") + "\n";
  return forTerminal(text) + "\n";
}

std::string patchRefusalText(const std::string& patch, const PatchRead& read,
                             const BundleLocation* bundle) {
  const std::string quoted = "\"" + patch + "\"";
  switch (read.refusal) {
    case PatchRefusal::None:
      break;
    case PatchRefusal::NotOpened:
      return "cannot open " + quoted + ": " + describeFailure(read.failure);
    case PatchRefusal::NoSignature:
      return quoted + " does not start with the patch signature";
    case PatchRefusal::HeaderCutShort:
      return quoted + ": the file ends inside the header (" + std::to_string(read.fileSize) +
             " bytes; the entry count and the payload length end at byte 120): it was cut";
    case PatchRefusal::PayloadCutShort:
      return quoted + ": the file holds " + std::to_string(read.fileSize - kPatchHeaderSize) +
             " of the " + std::to_string(read.payloadLength) +
             " payload bytes its header states: it was cut";
    case PatchRefusal::NegativeCount:
      return quoted + ": the entry count is negative (" + std::to_string(read.entryCount) + ")";
    case PatchRefusal::TooFewLines:
      return quoted + ": the manifest has " + std::to_string(read.linesFound) +
             (read.linesFound == 1 ? " line" : " lines") + ", fewer than its " +
             std::to_string(read.entryCount) + " entries";
    case PatchRefusal::TooFewFields:
      return quoted + ": manifest line " + std::to_string(read.faultyLine) +
             " has fewer than four \"|\"-separated fields";
    case PatchRefusal::OffsetOutsidePayload: {
      const PatchEntry& bad = read.entries[static_cast<size_t>(read.faultyEntry)];
      return quoted + ": entry " + std::to_string(read.faultyEntry) + ": offset " +
             std::to_string(bad.payloadOffset) + " lies outside the payload of " +
             std::to_string(std::max(read.payloadLength, 0)) + " bytes";
    }
    case PatchRefusal::ReadError:
      return "reading " + quoted + " failed: " + describeFailure(read.failure);
    case PatchRefusal::BundleDamaged:
      if (bundle && bundle->state == BundleState::ChecksumMismatch)
        return quoted +
               " is a bundle whose patch does not match its checksum: it was damaged; "
               "download it again";
      // A program cut before its image ends has no bundle header to find.
      if (bundle && bundle->state == BundleState::CutShort && bundle->headerOffset == 0)
        return quoted +
               " is a program cut short inside its program part (a bundle's download cut "
               "short, most likely): its sections run past the file's end; download it again";
      return quoted +
             " is a bundle cut short or damaged: its header is there but no footer "
             "that matches it; download it again";
  }
  return "";
}

std::string fileReason(const std::string& path, const FileFailure& failure) {
  std::string text = path + ": " + describeFailure(failure);
  const std::string limit = nameLimit(failure, path);
  if (!limit.empty()) text += ": " + limit;
  return text;
}

}  // namespace vardelm::cli
