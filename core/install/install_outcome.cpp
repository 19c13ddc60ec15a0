#include "core/install/install_outcome.h"

#include <cstdio>
#include <string_view>

namespace vardelm {

Outcome outcomeOf(const std::optional<InstallResult>& result) {
  if (!result) return Outcome::PatchUnreadable;
  const FailureKind cause = result->failure.kind;
  switch (result->status) {
    case InstallStatus::ArchiveNotOpened:
      // Only the causes a player can remedy get their own words; a missing file, a
      // folder or a bad path keep the advice to check the directory.
      if (cause == FailureKind::InUse) return Outcome::ArchiveInUse;
      if (cause == FailureKind::ReadOnly) return Outcome::ArchiveReadOnly;
      if (cause == FailureKind::AccessDenied) return Outcome::ArchiveAccessDenied;
      return Outcome::ArchiveNotOpened;
    case InstallStatus::ArchiveUnreadable:
      // A range another program locked refuses even reads.
      return cause == FailureKind::InUse ? Outcome::ArchiveInUse : Outcome::ArchiveNotOpened;
    case InstallStatus::LockFailed:
      return Outcome::ArchiveNotOpened;
    case InstallStatus::AnotherInstall:
      return Outcome::AnotherInstall;
    case InstallStatus::ArchiveTooLarge:
      return Outcome::ArchiveTooLarge;
    case InstallStatus::NotEnoughSpace:
      return Outcome::DiskFull;
    case InstallStatus::PayloadWriteFailed:
      if (cause == FailureKind::NoSpace) return Outcome::DiskFull;
      if (cause == FailureKind::InUse) return Outcome::ArchiveInUseWhileWriting;
      return Outcome::PayloadWriteFailed;
    case InstallStatus::RecordWriteFailed:
    case InstallStatus::InterruptedNotCompleted:
      return Outcome::RecordWriteFailed;
    case InstallStatus::JournalDamaged:
      return Outcome::JournalDamaged;
    case InstallStatus::PatchShrank:
    case InstallStatus::PatchReadFailed:
    case InstallStatus::PatchHoldsJournalMark:
      return Outcome::PatchUnreadable;
    case InstallStatus::NothingMatched:
      return Outcome::NothingMatched;
    case InstallStatus::AlreadyInstalled:
      return result->installedCount < result->expectedCount ? Outcome::AlreadyInstalledInPart
                                                            : Outcome::AlreadyInstalled;
    case InstallStatus::BackupUnreadable:
      return Outcome::BackupUnreadable;
    case InstallStatus::BackupDamaged:
      return Outcome::BackupDamaged;
    case InstallStatus::BackupOfAnotherArchive:
      return Outcome::BackupOfAnotherArchive;
    case InstallStatus::ArchiveChangedSinceBackup:
      return Outcome::ArchiveChangedSinceBackup;
    case InstallStatus::ArchiveShorterThanBackup:
      return Outcome::ArchiveShorterThanBackup;
    case InstallStatus::ArchiveIncomplete:
      return Outcome::ArchiveIncomplete;
    // The restore's and the backup's successes are told by their commands; as outcomes
    // they are a success like the install's (exit 0, JSON "installed", as scripts read it).
    case InstallStatus::Restored:
    case InstallStatus::ArchiveRead:
    case InstallStatus::Completed:
      break;
  }
  return result->installedCount < result->expectedCount ? Outcome::PartlyInstalled
                                                        : Outcome::Installed;
}

Text missingMembersText(int32_t expectedCount, int32_t installedCount) {
  const double missing = static_cast<double>(expectedCount) - static_cast<double>(installedCount);
  char number[32];
  std::snprintf(number, sizeof number, "%.13g", missing);
  return Text(texts::kMissingMembersBefore) + number + texts::kMissingMembersAfter;
}

Text diskFullText(int64_t bytesNeeded) {
  constexpr int64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  const int64_t bytes = bytesNeeded < 1 ? 1 : bytesNeeded;
  char amount[48];
  if (bytes < kMiB) {
    std::snprintf(amount, sizeof amount, "%lld KB",
                  static_cast<long long>((bytes + kKiB - 1) / kKiB));
  } else {
    const int64_t unit = bytes < kGiB ? kMiB : kGiB;
    // Tenths of the unit, rounded up: never less than what is needed.
    const int64_t tenths = (bytes * 10 + unit - 1) / unit;
    std::snprintf(amount, sizeof amount, "%lld.%lld %s", static_cast<long long>(tenths / 10),
                  static_cast<long long>(tenths % 10), unit == kMiB ? "MB" : "GB");
  }
  return Text(texts::kDiskFull) + texts::kSpaceNeededBefore + amount + texts::kSpaceNeededAfter;
}

namespace {

// The words a refusal ends in when nothing was written, restore's first.
constexpr std::string_view kUntouched[] = {"也没有被改动", "Data.qpk没有被改动"};

std::vector<OutcomeMessage> sinceStart(std::vector<OutcomeMessage> messages,
                                       const std::optional<InstallResult>& result) {
  if (result)
    for (OutcomeMessage& m : messages) m.text = refusalText(m.text, *result);
  return messages;
}

std::vector<OutcomeMessage> messagesOf(const std::optional<InstallResult>& result,
                                       bool canElevate) {
  switch (outcomeOf(result)) {
    case Outcome::Installed:
      return {{texts::kInfoTitle, texts::kInstalled}};
    case Outcome::PartlyInstalled:
      return {
          {texts::kInfoTitle, missingMembersText(result->expectedCount, result->installedCount)},
          {texts::kInfoTitle, texts::kInstalled}};
    case Outcome::PatchUnreadable:
      return {{texts::kInfoTitle, texts::kPatchUnreadable}};
    case Outcome::ArchiveNotOpened:
      return {{texts::kErrorTitle, texts::kArchiveNotOpened}};
    case Outcome::ArchiveTooLarge:
      return {{texts::kErrorTitle, texts::kArchiveTooLarge}};
    case Outcome::AnotherInstall:
      return {{texts::kInfoTitle,
               result->restoreRunning ? texts::kRestoreRunning : texts::kAnotherInstall}};
    case Outcome::PayloadWriteFailed:
      return {{texts::kErrorTitle, texts::kPayloadWriteFailed}};
    case Outcome::RecordWriteFailed:
      // A restore's journal that could not be completed: the same restore finishes it.
      if (result->status == InstallStatus::InterruptedNotCompleted && result->interruptedRestore)
        return {{texts::kErrorTitle, texts::kRestoreCutShort}};
      return {{texts::kErrorTitle, texts::kRecordWriteFailed}};
    case Outcome::ArchiveInUse:
    case Outcome::ArchiveInUseWhileWriting:
      return {{texts::kErrorTitle, texts::kArchiveInUse}};
    case Outcome::ArchiveReadOnly:
      // Elevation would not help: the attribute binds administrators too.
      return {{texts::kErrorTitle, texts::kArchiveReadOnly}};
    case Outcome::ArchiveAccessDenied:
      if (canElevate) return {{texts::kErrorTitle, texts::kOfferElevation, true}};
      return {{texts::kErrorTitle, texts::kNoPermission}};
    case Outcome::DiskFull:
      return {{texts::kErrorTitle, diskFullText(result->bytesNeeded)}};
    case Outcome::NothingMatched:
      return {
          {texts::kInfoTitle, missingMembersText(result->expectedCount, result->installedCount)},
          {texts::kInfoTitle, texts::kNothingInstalled}};
    case Outcome::AlreadyInstalled:
      return {{texts::kInfoTitle, texts::kAlreadyInstalled}};
    case Outcome::AlreadyInstalledInPart:
      return {
          {texts::kInfoTitle, missingMembersText(result->expectedCount, result->installedCount)},
          {texts::kInfoTitle, texts::kAlreadyInstalled}};
    case Outcome::JournalDamaged:
      return {{texts::kErrorTitle, texts::kJournalDamaged}};
    case Outcome::BackupUnreadable:
      return {{texts::kErrorTitle, texts::kBackupUnreadable}};
    case Outcome::BackupDamaged:
      return {{texts::kErrorTitle, texts::kBackupDamaged}};
    case Outcome::BackupOfAnotherArchive:
      return {{texts::kErrorTitle, texts::kBackupOfAnotherArchive}};
    case Outcome::ArchiveChangedSinceBackup:
      return {{texts::kErrorTitle, texts::kArchiveChangedSinceBackup}};
    case Outcome::ArchiveShorterThanBackup:
      return {{texts::kErrorTitle, texts::kArchiveShorterThanBackup}};
    case Outcome::ArchiveIncomplete:
      return {{texts::kErrorTitle, texts::kArchiveIncomplete}};
  }
  return {};
}

}  // namespace

Text refusalText(const Text& text, const InstallResult& result) {
  if (!result.completedInterrupted) return text;
  for (const std::string_view ending : kUntouched) {
    if (text.size() >= ending.size() &&
        text.compare(text.size() - ending.size(), ending.size(), ending) == 0)
      return text.substr(0, text.size() - ending.size()) +
             (result.interruptedRestore ? texts::kNothingMoreWrittenAfterRestore
                                        : texts::kNothingMoreWritten);
  }
  return text;
}

std::vector<OutcomeMessage> outcomeMessages(const std::optional<InstallResult>& result,
                                            bool canElevate) {
  return sinceStart(messagesOf(result, canElevate), result);
}

const char* completionText(const InstallResult& result) {
  return result.interruptedRestore ? texts::kRestoreCompleted : texts::kInterruptedCompleted;
}

std::vector<OutcomeMessage> restoreMessages(const InstallResult& result) {
  const Outcome outcome = outcomeOf(result);
  if (outcome == Outcome::PayloadWriteFailed || outcome == Outcome::ArchiveInUseWhileWriting ||
      outcome == Outcome::DiskFull)
    return sinceStart({{texts::kErrorTitle, texts::kRestoreNotDone}}, result);
  if (outcome == Outcome::RecordWriteFailed && !result.interruptedRestore)
    return {{texts::kErrorTitle, texts::kRestoreNotFinished}};
  return outcomeMessages(result);
}

}  // namespace vardelm
