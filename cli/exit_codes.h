// vpatch's exit codes, which scripts rely on, and what vpatch does with each outcome.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>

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

// One line of a command's exit codes as its --help tells it: the code and what it means
// there. docs/CLI.md's table for the command tells each at length.
struct ExitCodeLine {
  int code;
  const char* meaning;
};

// Each command's exit codes: the one list its --help footer is built from
// (exitCodesFooter), held to the command's table in docs/CLI.md and to the outcome table
// above by tests/cli/exit_codes_doc_test.cpp. Codes in increasing order.
struct CommandExitCodes {
  const char* command;
  const char* heading;  // the footer's first line, without its colon
  const ExitCodeLine* lines;
  size_t count;
};

inline constexpr ExitCodeLine kInstallExitCodes[] = {
    {kExitInstalled, "every member installed, or installed before"},
    {kExitPartlyInstalled, "some members are not in the archive (the others installed)"},
    {kExitUsage, "usage error, or no game folder"},
    {kExitPatchUnreadable, "the patch does not read"},
    {kExitArchiveNotOpened, "Data.qpk did not open"},
    {kExitArchiveWrite, "Data.qpk could not be written, or is too large for the patch"},
    {kExitAnotherInstall, "another install holds Data.qpk; nothing written"},
    {kExitJournalDamaged, "Data.qpk ends in a damaged journal; nothing written"},
};

inline constexpr ExitCodeLine kRepairExitCodes[] = {
    {kExitSuccess, "completed, or nothing to complete"},
    {kExitUsage, "usage error, or no game folder"},
    {kExitArchiveNotOpened, "Data.qpk did not open"},
    {kExitArchiveWrite, "a write failed: run it again"},
    {kExitAnotherInstall, "another install holds Data.qpk"},
    {kExitJournalDamaged,
     "Data.qpk ends in a damaged journal; nothing written (with --discard: its lengths do not "
     "add up to the file's, nothing cut)"},
};

inline constexpr ExitCodeLine kBackupExitCodes[] = {
    {kExitSuccess, "written"},
    {kExitUsage,
     "usage error, no game folder, or the file exists without --force (or is Data.qpk, or is "
     "no regular file, or a folder)"},
    {kExitArchiveNotOpened,
     "Data.qpk did not open or read, or is shorter than its index states (no backup of it "
     "could be restored)"},
    {kExitArchiveWrite, "an install cut short could not be completed first"},
    {kExitOutputWrite,
     "the backup file or its folder could not be made or written (nothing left at its name)"},
    {kExitAnotherInstall, "another install holds Data.qpk"},
    {kExitJournalDamaged, "Data.qpk ends in a damaged journal; nothing written"},
};

inline constexpr ExitCodeLine kRestoreExitCodes[] = {
    {kExitSuccess, "restored, or nothing to restore"},
    {kExitUsage,
     "usage error, or no game folder; without FILE, several backups and no console to "
     "choose in, or none chosen"},
    {kExitArchiveNotOpened, "Data.qpk did not open or read"},
    {kExitArchiveWrite,
     "a write failed (before its records: Data.qpk as it was; after: run it again)"},
    {kExitOutputWrite, "with --dry-run, standard output could not be written"},
    {kExitAnotherInstall, "another install holds Data.qpk"},
    {kExitBackupUnusable,
     "the backup did not open or read, or is cut or damaged; without FILE, no backup of "
     "Data.qpk in the backup folder"},
    {kExitBackupMismatch,
     "the backup is not of Data.qpk as it stands (another archive; its header, names or data "
     "changed since; shorter than at the backup)"},
};

inline constexpr ExitCodeLine kPackExitCodes[] = {
    {kExitSuccess, "written (warnings, if any, on standard error)"},
    {kExitUsage,
     "bad arguments, names, list or member files, a target that exists without --force or is "
     "an input, a member changed while copied, a payload holding the install journal's mark "
     "(nothing written)"},
    {kExitOutputWrite,
     "the patch could not be written (the target is as it was), or standard "
     "output"},
};

inline constexpr ExitCodeLine kInspectExitCodes[] = {
    {kExitSuccess, "shown; with --dir, every member would be installed, or is already"},
    {kExitPartlyInstalled, "with --dir: some members are not in the archive"},
    {kExitUsage, "usage error"},
    {kExitPatchUnreadable,
     "the patch does not read, or its payload holds the install journal's mark, which every "
     "install refuses; with --dir, a patch the install would not read"},
    {kExitArchiveNotOpened, "with --dir: Data.qpk would not open"},
    {kExitArchiveWrite, "with --dir: too little free space, or Data.qpk too large for the patch"},
    {kExitOutputWrite, "standard output could not be written"},
    {kExitAnotherInstall, "with --dir: another install holds Data.qpk"},
    {kExitJournalDamaged, "with --dir: Data.qpk ends in a damaged journal"},
};

inline constexpr ExitCodeLine kUnpackExitCodes[] = {
    {kExitSuccess, "unpacked (warnings, if any, on standard error)"},
    {kExitUsage,
     "bad arguments, a name that would lead out of the folder or that the list cannot carry, "
     "a folder below it that is a link or a junction, a file there without --force, a "
     "target that is no regular file, or the patch itself as a target (nothing written)"},
    {kExitPatchUnreadable, "the patch (or bundle) does not read"},
    {kExitOutputWrite, "a file could not be written, or standard output"},
};

inline constexpr ExitCodeLine kListExitCodes[] = {
    {kExitSuccess, "shown"},
    {kExitUsage, "usage error, or no game folder"},
    {kExitArchiveNotOpened, "Data.qpk did not open or could not be read"},
    {kExitOutputWrite, "standard output could not be written"},
};

inline constexpr ExitCodeLine kBundleExitCodes[] = {
    {kExitSuccess, "written"},
    {kExitUsage,
     "usage error, the patch does not read or its data holds the journal's mark, the "
     "installer is no plain unsigned QuorvelPatcher.exe of this version, the output is an "
     "input, is no regular file, or exists without --force (nothing written)"},
    {kExitOutputWrite,
     "the output could not be written (it was left as it was), or standard "
     "output"},
};

template <size_t N>
constexpr CommandExitCodes commandCodes(const char* command, const char* heading,
                                        const ExitCodeLine (&lines)[N]) {
  return {command, heading, lines, N};
}

// One row for each command of vpatch; a command without one has no footer to build
// (exitCodesOf fails) and fails exit_codes_doc_test.
inline constexpr CommandExitCodes kCommandExitCodes[] = {
    commandCodes("install", "Exit codes", kInstallExitCodes),
    commandCodes("repair", "Exit codes", kRepairExitCodes),
    commandCodes("backup", "Exit codes", kBackupExitCodes),
    commandCodes("restore", "Exit codes (--dry-run: those the restore would give)",
                 kRestoreExitCodes),
    commandCodes("pack", "Exit codes", kPackExitCodes),
    commandCodes("inspect", "Exit codes (with --dir, those vpatch install would give)",
                 kInspectExitCodes),
    commandCodes("unpack", "Exit codes", kUnpackExitCodes),
    commandCodes("list", "Exit codes", kListExitCodes),
    commandCodes("bundle", "Exit codes", kBundleExitCodes),
};

constexpr bool codesIncrease(const CommandExitCodes& codes) {
  for (size_t i = 1; i < codes.count; ++i)
    if (codes.lines[i].code <= codes.lines[i - 1].code) return false;
  return true;
}
constexpr bool everyCommandsCodesIncrease() {
  for (const CommandExitCodes& codes : kCommandExitCodes)
    if (!codesIncrease(codes)) return false;
  return true;
}
static_assert(everyCommandsCodesIncrease(), "each code once, in increasing order");

// The command's row of kCommandExitCodes; nullptr for a command without one.
const CommandExitCodes* exitCodesOf(const std::string& command);

// The command's exit codes as its --help footer ends: the heading, then a line for each
// code, its meaning wrapped under itself.
std::string exitCodesFooter(const std::string& command);

}  // namespace vardelm::cli
