/*
 * Reduces an optional install result to one Outcome and turns that into the titled messages shown
 * to the user, with the counts consulted only when the status itself settles nothing.
 */
#include "core/install_outcome.h"

#include <cstdio>

namespace vardelm {

Outcome outcomeOf(const std::optional<InstallResult>& result) {
  // An empty result has no status to read, so this test must come before the dereference below.
  if (!result) return Outcome::PatchUnreadable;
  switch (result->status) {
    case InstallStatus::ArchiveNotOpened:
    case InstallStatus::ArchiveUnreadable:
    case InstallStatus::LockFailed:
      return Outcome::ArchiveNotOpened;
    case InstallStatus::AnotherInstall:
      return Outcome::AnotherInstall;
    case InstallStatus::ArchiveTooLarge:
      return Outcome::ArchiveTooLarge;
    case InstallStatus::PayloadWriteFailed:
      return Outcome::PayloadWriteFailed;
    case InstallStatus::RecordWriteFailed:
    // An earlier install's pending writes that could not be finished end like a failed record
    // write of this one.
    case InstallStatus::InterruptedNotCompleted:
      return Outcome::RecordWriteFailed;
    case InstallStatus::PatchShrank:
    case InstallStatus::PatchReadFailed:
    case InstallStatus::PatchEndsInJournal:
      return Outcome::PatchUnreadable;
    // Completed does not mean that every entry found a record, so the counts decide: 5 expected
    // and 3 installed gives PartlyInstalled.
    case InstallStatus::Completed:
      break;
  }
  return result->installedCount < result->expectedCount ? Outcome::PartlyInstalled
                                                        : Outcome::Installed;
}

Text missingMembersText(int32_t expectedCount, int32_t installedCount) {
  // Subtracting as doubles cannot overflow int32_t, and "%.13g" prints any such difference, at
  // most ten digits, as a plain integer: 5 and 3 give "2".
  const double missing = static_cast<double>(expectedCount) - static_cast<double>(installedCount);
  char number[32];
  std::snprintf(number, sizeof number, "%.13g", missing);
  return Text(texts::kMissingMembersBefore) + number + texts::kMissingMembersAfter;
}

std::vector<OutcomeMessage> outcomeMessages(const std::optional<InstallResult>& result) {
  switch (outcomeOf(result)) {
    case Outcome::Installed:
      return {{texts::kInfoTitle, texts::kInstalled}};
    case Outcome::PartlyInstalled:
      // Dereferencing is sound here because outcomeOf never returns PartlyInstalled for an empty
      // result. The missing count is shown first, then the success message.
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
      return {{texts::kInfoTitle, texts::kAnotherInstall}};
    case Outcome::PayloadWriteFailed:
      return {{texts::kErrorTitle, texts::kPayloadWriteFailed}};
    case Outcome::RecordWriteFailed:
      return {{texts::kErrorTitle, texts::kRecordWriteFailed}};
  }
  // Every named Outcome returns above, so only a value outside the enumeration gets here, and it
  // yields no messages.
  return {};
}

}  // namespace vardelm
