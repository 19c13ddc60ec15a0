// vpatch restore: brings Data.qpk back, byte for byte, to what it was when a backup
// (vpatch backup) was made, undoing every install since.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/backup_folder.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/failure_text.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/terminal.h"
#include "core/format/archive_format.h"
#include "core/install/archive_restore.h"
#include "core/install/install_outcome.h"

namespace vardelm::cli {

namespace {

constexpr char kCommand[] = "restore";

// Filled in by the command line parser and read once the command runs. Its fields are bound to the
// parser by reference, so the object must stay at one address until parsing is over.
struct RestoreOptions {
  std::string dir;
  // Empty means no file was named. runRestore then fills it through chooseBackup, so the functions
  // that report on a restore can take it as the path in use.
  std::string backup;
  bool dryRun = false;
  bool json = false;
};

// Gives the middle of a line that printReason builds: the archive's path and a colon come before
// it, and the note on how the archive was left comes after. The phrases therefore have no capital
// and no full stop.
const char* mismatchText(BackupMismatch mismatch) {
  switch (mismatch) {
    case BackupMismatch::Header:
      return "its header differs from the backup's";
    case BackupMismatch::Names:
      return "a record's name (or the bytes after its values) differs from the backup's";
    case BackupMismatch::Data:
      return "the game's data between the index and the backup's length does not hash to "
             "the backup's checksum (the backup is of another copy with other patches "
             "installed, or another program or a power cut changed the data since)";
    case BackupMismatch::None:
      break;
  }
  return "";
}

// Why the backup is refused whole, after its name.
std::string flawText(const RestoreAdmission& a) {
  switch (a.flaw) {
    case BackupFlaw::Checksum:
      return "fails its checksum (cut, or changed since vpatch backup wrote it)";
    case BackupFlaw::Saved:
      return "the archive it saves was cut short (" +
             savedFaultText(a.savedFault, a.plan.backupLength) +
             "): restored, Data.qpk would be no whole archive";
    case BackupFlaw::ChangedWhileRead:
      return "changed while the restore ran: its bytes are no longer those checked";
    case BackupFlaw::HoldsJournalMark:
      return "the values saved for record " + std::to_string(a.savedFault.record) +
             " spell the mark of the installer's journal (QPKJRNL2) with the bytes around "
             "them, which only a journal may carry";
    case BackupFlaw::NotABackup:
    case BackupFlaw::None:
      break;
  }
  return "is no whole backup of vpatch backup (cut, damaged, or another kind of file)";
}

// The second line of a refusal or failure: what is wrong, naming the file.
void printReason(const RestoreOptions& options, const std::string& archive,
                 const InstallResult& result, const RestoreAdmission& a) {
  // The plan and the mismatch add numbers and causes that the status alone lacks. Statuses with no
  // wording of their own here fall through to printInstallReason, so a new status still gets a
  // reason without a branch.
  const RestorePlan& p = a.plan;
  const std::string left = leftAsItWas(result);
  const InstallStatus status = result.status;
  if (status == InstallStatus::BackupUnreadable) {
    printError(kCommand, fileReason(options.backup, result.failure));
  } else if (status == InstallStatus::BackupDamaged) {
    printError(kCommand, options.backup + ": " + flawText(a) + left);
  } else if (status == InstallStatus::BackupOfAnotherArchive) {
    printError(kCommand, options.backup +
                             ": not made of this Data.qpk (its record count or most of its "
                             "names differ: another game folder's or version's backup)" +
                             left);
  } else if (status == InstallStatus::ArchiveChangedSinceBackup) {
    printError(kCommand, archive + ": " + mismatchText(a.mismatch) + left);
  } else if (status == InstallStatus::ArchiveShorterThanBackup) {
    printError(kCommand, archive + ": " + std::to_string(p.archiveLength) +
                             " bytes, shorter than the " + std::to_string(p.backupLength) +
                             " the backup's had (cut, or the backup is of another copy with "
                             "more patches installed)" +
                             left);
  } else if (status == InstallStatus::NotEnoughSpace) {
    // The two figures come from the result, not from the plan: what the journal needs and what the
    // disk has.
    printError(kCommand, archive + ": " + std::to_string(result.bytesNeeded) +
                             " bytes of free space needed (the restore's journal), " +
                             std::to_string(result.bytesAvailable) + " available on its disk");
  } else if (status == InstallStatus::PayloadWriteFailed &&
             result.failure.kind == FailureKind::None) {
    printError(kCommand, options.backup + ": the saved index holds " + journalMarkText() +
                             ", which only a journal may carry" + left);
  } else {
    printInstallReason(kCommand, archive, result);
  }
}

// Builds the document for refusals as well as for admitted restores. The exit code is handed in so
// that it is the one runDryRun computed for the process.
Json jsonOf(const RestoreOptions& options, const DryRestore& run, int exitCode) {
  const RestoreAdmission& a = run.admission;
  const RestorePlan& p = a.plan;
  Json doc;
  const Outcome outcome = outcomeOf(a.result);
  doc["outcome"] = outcomeRow(outcome).jsonKey;
  doc["exitCode"] = exitCode;
  doc["backup"] = Json{
      {"path", options.backup}, {"archiveLength", p.backupLength}, {"savedLength", p.savedLength}};
  // A negative length stands for an archive length that is not known, and becomes an empty value
  // so that no reader takes it for a size.
  doc["archiveLength"] = p.archiveLength < 0 ? Json() : Json(p.archiveLength);
  doc["writes"] = a.verdict == AdmissionVerdict::Write;
  // In a dry run the status Restored means that the restore would be admitted. Only then are the
  // counts given as numbers: an archive of 1500 bytes with a backup of 1200 gives a bytesCut of
  // 300. After a refusal both keys stay in the document with empty values.
  const bool admitted = a.result.status == InstallStatus::Restored;
  doc["bytesCut"] = admitted ? Json(p.archiveLength - p.backupLength) : Json();
  doc["recordsChanged"] = admitted ? Json(p.writes.size()) : Json();
  doc["damagedJournal"] = p.damagedJournal;
  doc["interruptedInstall"] = a.result.completedInterrupted;
  doc["installRunning"] = installRunning(run.activity.lock);
  // Unlike the counts, this key is left out altogether when there is no mismatch, so a reader must
  // test for its presence.
  if (a.mismatch != BackupMismatch::None)
    doc["mismatch"] = a.mismatch == BackupMismatch::Header  ? "header"
                      : a.mismatch == BackupMismatch::Names ? "names"
                                                            : "data";
  return doc;
}

// What the restore does, or would: in Chinese for standard output, the English details
// for standard error.
std::string planText(const RestorePlan& p, bool done) {
  // The bytes beyond the backup's length are what the restore cuts off. From 5000 bytes to 4200
  // the text says 800, then the number of records whose values are put back. Callers pass only
  // admitted plans or those of listed backups.
  const int64_t cut = p.archiveLength - p.backupLength;
  return forTerminal(done ? texts::kHaveCut : texts::kWouldCut) + " " + std::to_string(cut) + " " +
         forTerminal(texts::kBytesThenRecords) + " " + std::to_string(p.writes.size()) + " " +
         forTerminal(texts::kRecordsIndex) + "\n";
}

// Takes the same two figures as planText and adds the lengths before and after, so both streams
// agree on one plan. The damaged journal is mentioned here only, not in planText.
void printPlanDetails(const RestorePlan& p, bool done) {
  const int64_t cut = p.archiveLength - p.backupLength;
  const size_t n = p.writes.size();
  printError(kCommand,
             std::string(done ? "cut " : "would cut ") + std::to_string(cut) +
                 " bytes (Data.qpk from " + std::to_string(p.archiveLength) + " to " +
                 std::to_string(p.backupLength) + " bytes) and put back " + std::to_string(n) +
                 (n == 1 ? " record's values" : " records' values") +
                 (p.damagedJournal ? ", over the damaged journal of an install cut short" : ""));
}

// What a backup found in a folder would do, for a list.
std::string foundText(const FoundBackup& b) {
  // Makes two lines, each with its own line end, so entries can be joined as they are. The leading
  // spaces also separate the entry from the number that chooseBackup puts before it, as in 2
  // followed by the backup's shown text and path.
  const RestoreAdmission& a = b.admission;
  return "  " + b.shown + "  " + b.path + "\n     " +
         (a.verdict == AdmissionVerdict::WriteNothing ? forTerminal(texts::kNothingToRestore) + "\n"
                                                      : planText(a.plan, false));
}

// After 无需还原: the other backups of this archive beside the one given, since the player
// may have backed up after the installs and meant an older one.
std::string otherBackupsText(const RestoreOptions& options, const std::string& dir) {
  const std::vector<FoundBackup> others =
      backupsIn(parentFolder(options.backup), dir, options.backup);
  // An empty string when there are no others lets callers append the result without a test, and
  // keeps the heading from standing over an empty list.
  if (others.empty()) return "";
  std::string text = forTerminal(texts::kOtherBackups) + "\n";
  for (const FoundBackup& b : others) text += foundText(b);
  return text;
}

// Without a backup named: the backups of this archive in the folder beside vpatch. The
// only one is taken; of several, the player chooses in a console, and a script is
// refused with the list. The chosen one then goes through every check of the restore,
// the data's hash too (the list was made without it: gigabytes for each). nullopt, with
// *code set, when none is taken.
std::optional<std::string> chooseBackup(const std::string& dir, bool json, int* code) {
  // With --json, standard output holds the document alone.
  const auto tellChosen = [json](const std::string& path) {
    const std::string line = forTerminal(texts::kRestoringFrom) + path + "\n";
    if (json)
      printErr(line);
    else
      // A failed write shows in the command's own check of its output (its error flag).
      static_cast<void>(printOut(line));
  };
  // The code is set to the usage error before the first return, and holds for a missing folder,
  // several backups without a console and an answer that fits none. Two returns replace it: no
  // backup found, and a prompt that could not be written. When a path is returned the caller must
  // not read it.
  const auto folder = defaultBackupFolder(kCommand);
  *code = kExitUsage;
  if (!folder) return std::nullopt;
  const std::vector<FoundBackup> found = backupsIn(*folder, dir);
  if (found.empty()) {
    printErr(forTerminal(texts::kNoBackupFound) + "\n");
    printError(kCommand, *folder + ": holds no backup of " + archivePath(dir) +
                             " as it stands; name the backup file: vpatch restore FILE");
    *code = kExitBackupUnusable;
    return std::nullopt;
  }
  // A single backup needs no answer, so this works in a script too. Its path is still told, since
  // the user did not name it.
  if (found.size() == 1) {
    tellChosen(found.front().path);
    return found.front().path;
  }
  std::string list;
  for (size_t i = 0; i < found.size(); ++i)
    list += "  " + std::to_string(i + 1) + foundText(found[i]);
  // Standard input is the stream tested because the answer is read from it. A script's input must
  // not be consumed as a choice, so this return comes before the prompt.
  if (!isTerminal(stdin)) {
    printErr(forTerminal(texts::kSeveralBackups) + "\n" + list);
    printErr("vpatch restore: " + std::to_string(found.size()) + " backups of " + archivePath(dir) +
             " in " + *folder +
             ", newest first; name one: vpatch restore FILE\n"
             "Run 'vpatch restore --help' for more information.\n");
    return std::nullopt;
  }
  const std::string prompt = list + forTerminal(texts::kChooseBackup);
  if (json) {
    printErr(prompt);
  } else if (!outputDelivered(kCommand, printOut(prompt))) {
    // A choice among lines the player never saw is none.
    *code = kExitOutputWrite;
    return std::nullopt;
  }
  // At the end of input the answer stays empty, matches no number and is refused like a wrong one.
  std::string answer;
  std::getline(std::cin, answer);
  while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
  // Zero means no choice, as the list is numbered from 1. The answer is compared as text with each
  // number instead of being parsed: with three backups 2 is taken, while 02, 2x and 4 are refused,
  // and a very long number cannot overflow.
  size_t chosen = 0;
  for (size_t i = 0; i < found.size(); ++i)
    if (answer == std::to_string(i + 1)) chosen = i + 1;
  if (chosen == 0) {
    printErr(forTerminal(texts::kNoBackupChosen) + "\n");
    printError(kCommand, "'" + answer + "' is none of the numbers 1 to " +
                             std::to_string(found.size()) + "; nothing written");
    return std::nullopt;
  }
  tellChosen(found[chosen - 1].path);
  return found[chosen - 1].path;
}

int runDryRun(const RestoreOptions& options, const std::string& dir) {
  // The admission carries everything reported below, both the verdict and the plan, so text and
  // JSON describe the same run.
  const DryRestore run = dryRunRestore(dir, options.backup);
  const RestoreAdmission& a = run.admission;
  const Outcome outcome = outcomeOf(a.result);
  const int code = exitCodeOf(outcome);
  // This return comes before the refusal's texts, so with --json a refusal too is told in the
  // document. If the document cannot be written, the process returns the output error in place of
  // the code it names.
  if (options.json)
    return outputDelivered(kCommand, printJson(jsonOf(options, run, code))) ? code
                                                                            : kExitOutputWrite;
  if (a.result.status != InstallStatus::Restored) {
    for (const OutcomeMessage& m : restoreMessages(a.result))
      printErr(outcomeLine(m.text, outcome));
    printReason(options, archivePath(dir), a.result, a);
    return code;
  }
  // The lines for standard output are gathered and written in one go, so a single check tells
  // whether the whole answer arrived.
  std::string text;
  if (a.result.completedInterrupted)
    text += forTerminal(a.result.interruptedRestore ? texts::kWouldCompleteRestore
                                                    : texts::kWouldCompleteInterrupted) +
            "\n";
  const bool nothing = a.verdict == AdmissionVerdict::WriteNothing;
  text += nothing ? forTerminal(texts::kNothingToRestore) + "\n" + otherBackupsText(options, dir)
                  : planText(a.plan, false);
  const bool delivered = outputDelivered(kCommand, printOut(text));
  // The English details after the Chinese lines, which a console shows in that order.
  if (a.result.completedInterrupted)
    printError(kCommand, "an install cut short would be completed first");
  if (nothing)
    printError(kCommand, "would write nothing");
  else
    printPlanDetails(a.plan, false);
  // The report is all that a dry run yields, so losing it is a failure. runRestore differs: there
  // the archive has been changed and its outcome keeps the code.
  return delivered ? code : kExitOutputWrite;
}

// The options are taken by value because the chosen backup is written into them.
int runRestore(RestoreOptions options, const RememberedDirectory& remembered) {
  const auto dir = gameDirectory(kCommand, options.dir, remembered);
  if (!dir) return kExitUsage;
  if (options.backup.empty()) {
    int code = kExitUsage;
    const auto chosen = chooseBackup(*dir, options.json, &code);
    if (!chosen) return code;
    options.backup = *chosen;
  }
  // Comes after the choice of a backup, so a dry run without a named file picks or asks in the
  // same way as the real restore.
  if (options.dryRun) return runDryRun(options, *dir);
  // Receives the admission that restoreArchive worked from. A refusal takes its details from it,
  // and a success takes the plan for its figures.
  RestoreAdmission seen;
  const InstallResult result = restoreArchive(*dir, options.backup, platformFileSystem(), &seen);
  // Told before the status is looked at, since an earlier install or restore may have been
  // completed even when this restore is then refused.
  if (result.completedInterrupted) printErr(forTerminal(completionText(result)) + "\n");
  const Outcome outcome = outcomeOf(result);
  if (result.status != InstallStatus::Restored) {
    for (const OutcomeMessage& m : restoreMessages(result)) printErr(outcomeLine(m.text, outcome));
    printReason(options, archivePath(*dir), result, seen);
    return exitCodeOf(outcome);
  }
  // Nothing was done when the plan has no writes and both lengths are equal. With no writes but
  // 4100 bytes against a backup's 4096, four bytes were cut, and that counts as a restore.
  const RestorePlan& p = seen.plan;
  // A restore cut short and finished by its journal's completion is a restore done.
  const bool nothing = p.writes.empty() && p.archiveLength == p.backupLength &&
                       !(result.completedInterrupted && result.interruptedRestore);
  const std::string text =
      nothing ? forTerminal(texts::kNothingToRestore) + "\n" + otherBackupsText(options, *dir)
              : forTerminal(texts::kRestored) + "\n" + planText(p, true);
  // The archive is as the report says whatever became of it: the code stands.
  static_cast<void>(outputDelivered(kCommand, printOut(text)));
  if (!nothing) printPlanDetails(p, true);
  return exitCodeOf(outcome);
}

}  // namespace

Command addRestoreCommand(CLI::App& app, const RememberedDirectory& remembered) {
  // Shared because it must outlive this function: the parser writes into its fields later, and the
  // returned command reads them after that. The command holds the only lasting share, so it must
  // be kept until parsing is done. The remembered directory is held by reference and must live as
  // long as the command.
  auto options = std::make_shared<RestoreOptions>();
  CLI::App* sub = app.add_subcommand(
      kCommand, "Bring Data.qpk back to what it was at a backup (vpatch backup), undoing installs");
  // A name without dashes makes this a positional argument. It is not required, and leaving it out
  // keeps the string empty, which is what runRestore tests.
  sub->add_option("backup", options->backup,
                  "The backup file vpatch backup wrote; without it, the backup of this Data.qpk "
                  "in the backup folder beside vpatch (of several: chosen in a console)")
      ->check(fileNotStream());
  addDirOption(*sub, options->dir,
               "The game's install directory (holds Data.qpk), for this run only; "
               "without it, the one remembered in Config.ini beside vpatch");
  sub->add_flag("--dry-run", options->dryRun,
                "Say what the restore would do, and its exit code, writing nothing");
  // The parser refuses --json without --dry-run, so runRestore never meets it on the path that
  // writes the archive.
  sub->add_flag("--json", options->json, "With --dry-run: the same as JSON on stdout")
      ->needs("--dry-run");
  sub->footer(exitCodesFooter(kCommand));
  return [options, &remembered] { return runRestore(*options, remembered); };
}

}  // namespace vardelm::cli
