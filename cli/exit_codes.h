// vpatch's exit codes, which scripts rely on, and what vpatch does with each outcome.
#pragma once

#include <cstddef>
#include <iterator>

#include "core/install/install_outcome.h"

namespace vardelm::cli {

enum ExitCode : int {
  kExitSuccess = 0,           // the command did what was asked
  kExitInstalled = 0,         // every member installed (now or before)
  kExitPartlyInstalled = 1,   // some members missing from the archive (none installed, too)
  kExitUsage = 2,             // bad arguments or input
  kExitPatchUnreadable = 3,   // the patch did not open or is not a patch
  kExitArchiveNotOpened = 4,  // Data.qpk did not open
  kExitArchiveWrite = 5,      // Data.qpk could not be written, or is too large
  // Standard output or the output file could not be written, in the commands that only
  // read or make a new file (list, inspect, pack). Install keeps the code of what it did
  // to the archive: a failure code after the archive changed would invite a second run.
  kExitOutputWrite = 6,
  kExitAnotherInstall = 7,  // another install holds Data.qpk's lock; nothing written
  // Data.qpk ends in the damaged journal of an install cut short; nothing written.
  kExitJournalDamaged = 8,
  // restore: the backup did not open or read, or is cut or damaged; nothing written.
  kExitBackupUnusable = 9,
  // restore: the backup is not of this archive as it stands (another archive, its header,
  // names or data changed since, or it is shorter now); nothing written.
  kExitBackupMismatch = 10,
};

// Where vpatch tells an outcome: standard output for what did what was asked (or had
// been done before), standard error for a failure (nothing of the patch is in the
// archive afterwards, or an earlier install's is not whole).
enum class Stream { Out, Err };

// What vpatch does with an outcome: its exit code, its key in inspect --json's
// "outcome", and the stream its texts go to. The texts themselves are the core's
// (outcomeMessages, VARDELM_TEXTS).
struct OutcomeRow {
  Outcome outcome;
  int exitCode;
  const char* jsonKey;
  Stream stream;
};

// One row for each Outcome, in its order: a new outcome fails the build until its row is
// here. "Nothing installed" exits as a patch installed in part does, as a patch installed
// in part leaves it when run again.
inline constexpr OutcomeRow kOutcomeTable[] = {
    {Outcome::Installed, kExitInstalled, "installed", Stream::Out},
    {Outcome::PartlyInstalled, kExitPartlyInstalled, "partlyInstalled", Stream::Out},
    {Outcome::PatchUnreadable, kExitPatchUnreadable, "patchUnreadable", Stream::Err},
    {Outcome::ArchiveNotOpened, kExitArchiveNotOpened, "archiveNotOpened", Stream::Err},
    {Outcome::AnotherInstall, kExitAnotherInstall, "anotherInstall", Stream::Err},
    {Outcome::ArchiveTooLarge, kExitArchiveWrite, "archiveTooLarge", Stream::Err},
    {Outcome::PayloadWriteFailed, kExitArchiveWrite, "payloadWriteFailed", Stream::Err},
    {Outcome::RecordWriteFailed, kExitArchiveWrite, "recordWriteFailed", Stream::Err},
    {Outcome::ArchiveInUse, kExitArchiveNotOpened, "archiveInUse", Stream::Err},
    {Outcome::ArchiveInUseWhileWriting, kExitArchiveWrite, "archiveInUseWhileWriting", Stream::Err},
    {Outcome::ArchiveReadOnly, kExitArchiveNotOpened, "archiveReadOnly", Stream::Err},
    {Outcome::ArchiveAccessDenied, kExitArchiveNotOpened, "archiveAccessDenied", Stream::Err},
    {Outcome::DiskFull, kExitArchiveWrite, "diskFull", Stream::Err},
    {Outcome::NothingMatched, kExitPartlyInstalled, "nothingMatched", Stream::Err},
    {Outcome::AlreadyInstalled, kExitInstalled, "alreadyInstalled", Stream::Out},
    {Outcome::AlreadyInstalledInPart, kExitPartlyInstalled, "alreadyInstalledInPart", Stream::Out},
    {Outcome::JournalDamaged, kExitJournalDamaged, "journalDamaged", Stream::Err},
    {Outcome::BackupUnreadable, kExitBackupUnusable, "backupUnreadable", Stream::Err},
    {Outcome::BackupDamaged, kExitBackupUnusable, "backupDamaged", Stream::Err},
    {Outcome::BackupOfAnotherArchive, kExitBackupMismatch, "backupOfAnotherArchive", Stream::Err},
    {Outcome::ArchiveChangedSinceBackup, kExitBackupMismatch, "archiveChangedSinceBackup",
     Stream::Err},
    {Outcome::ArchiveShorterThanBackup, kExitBackupMismatch, "archiveShorterThanBackup",
     Stream::Err},
    {Outcome::ArchiveIncomplete, kExitArchiveNotOpened, "archiveIncomplete", Stream::Err},
};

constexpr bool outcomeRowsInOrder() {
  for (size_t i = 0; i < std::size(kOutcomeTable); ++i)
    if (static_cast<size_t>(kOutcomeTable[i].outcome) != i) return false;
  return true;
}
constexpr bool sameKey(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}
constexpr bool outcomeKeysDistinct() {
  for (size_t i = 0; i < std::size(kOutcomeTable); ++i)
    for (size_t j = i + 1; j < std::size(kOutcomeTable); ++j)
      if (sameKey(kOutcomeTable[i].jsonKey, kOutcomeTable[j].jsonKey)) return false;
  return true;
}
static_assert(std::size(kOutcomeTable) == kOutcomeCount, "every Outcome needs its row");
static_assert(outcomeRowsInOrder(), "the rows stand in the order of Outcome");
static_assert(outcomeKeysDistinct(), "a script tells outcomes apart by their keys");

inline const OutcomeRow& outcomeRow(Outcome outcome) {
  return kOutcomeTable[static_cast<size_t>(outcome)];
}

inline int exitCodeOf(Outcome outcome) { return outcomeRow(outcome).exitCode; }

// Whether vpatch tells this outcome as a failure, on standard error.
inline bool isFailure(Outcome outcome) { return outcomeRow(outcome).stream == Stream::Err; }

}  // namespace vardelm::cli
