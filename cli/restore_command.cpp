// vpatch restore: brings Data.qpk back, byte for byte, to what it was when a backup
// (vpatch backup) was made, undoing every install since.
#include <CLI/CLI.hpp>
#include <memory>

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

struct RestoreOptions {
  std::string dir;
  std::string backup;
  bool dryRun = false;
  bool json = false;
};

const char* mismatchText(BackupMismatch mismatch) {
  switch (mismatch) {
    case BackupMismatch::Header:
      return "its header differs from the backup's";
    case BackupMismatch::Names:
      return "a record's name (or the bytes after its values) differs from the backup's";
    case BackupMismatch::Data:
      return "the game's data between the index and the backup's length no longer hashes "
             "to the backup's checksum (another program changed it, or a power cut garbled "
             "its last sector)";
    case BackupMismatch::None:
      break;
  }
  return "";
}

// The second line of a refusal or failure: what is wrong, naming the file.
void printReason(const RestoreOptions& options, const std::string& archive,
                 const InstallResult& result, const RestoreAdmission& a) {
  const RestorePlan& p = a.plan;
  const std::string left = "; Data.qpk was left as it was";
  const InstallStatus status = result.status;
  if (status == InstallStatus::BackupUnreadable) {
    printError(kCommand, fileReason(options.backup, result.failure));
  } else if (status == InstallStatus::BackupDamaged) {
    printError(kCommand, options.backup +
                             ": is no whole backup of vpatch backup (cut, damaged, or another "
                             "kind of file)" +
                             left);
  } else if (status == InstallStatus::BackupOfAnotherArchive) {
    printError(kCommand, options.backup +
                             ": was made of another Data.qpk (its record count or most of its "
                             "names differ)" +
                             left);
  } else if (status == InstallStatus::ArchiveChangedSinceBackup) {
    printError(kCommand, archive + ": " + mismatchText(a.mismatch) + left);
  } else if (status == InstallStatus::ArchiveShorterThanBackup) {
    printError(kCommand, archive + ": " + std::to_string(p.archiveLength) +
                             " bytes, shorter than the " + std::to_string(p.backupLength) +
                             " it had at the backup" + left);
  } else if (status == InstallStatus::NotEnoughSpace) {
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

Json jsonOf(const RestoreOptions& options, const DryRestore& run, int exitCode) {
  const RestoreAdmission& a = run.admission;
  const RestorePlan& p = a.plan;
  Json doc;
  const Outcome outcome = outcomeOf(a.result);
  doc["outcome"] = outcomeRow(outcome).jsonKey;
  doc["exitCode"] = exitCode;
  doc["backup"] = Json{
      {"path", options.backup}, {"archiveLength", p.backupLength}, {"savedLength", p.savedLength}};
  doc["archiveLength"] = p.archiveLength < 0 ? Json() : Json(p.archiveLength);
  doc["writes"] = a.verdict == AdmissionVerdict::Write;
  const bool admitted = a.result.status == InstallStatus::Completed;
  doc["bytesCut"] = admitted ? Json(p.archiveLength - p.backupLength) : Json();
  doc["recordsChanged"] = admitted ? Json(p.writes.size()) : Json();
  doc["damagedJournal"] = p.damagedJournal;
  doc["interruptedInstall"] = a.result.completedInterrupted;
  doc["installRunning"] = installRunning(run.activity.lock);
  if (a.mismatch != BackupMismatch::None)
    doc["mismatch"] = a.mismatch == BackupMismatch::Header  ? "header"
                      : a.mismatch == BackupMismatch::Names ? "names"
                                                            : "data";
  return doc;
}

std::string planText(const RestorePlan& p, bool done) {
  const int64_t cut = p.archiveLength - p.backupLength;
  const size_t n = p.writes.size();
  return std::string(done ? "cut " : "would cut ") + std::to_string(cut) +
         " bytes (Data.qpk from " + std::to_string(p.archiveLength) + " to " +
         std::to_string(p.backupLength) + " bytes) and put back " + std::to_string(n) +
         (n == 1 ? " record's values" : " records' values") +
         (p.damagedJournal ? ", over the damaged journal of an install cut short" : "") + "\n";
}

int runDryRun(const RestoreOptions& options, const std::string& dir) {
  const DryRestore run = dryRunRestore(dir, options.backup);
  const RestoreAdmission& a = run.admission;
  const Outcome outcome = outcomeOf(a.result);
  const int code = exitCodeOf(outcome);
  if (options.json)
    return outputDelivered(kCommand, printJson(jsonOf(options, run, code))) ? code
                                                                            : kExitOutputWrite;
  if (a.result.status != InstallStatus::Completed) {
    for (const OutcomeMessage& m : restoreMessages(a.result))
      printErr(outcomeLine(m.text, outcome));
    printReason(options, archivePath(dir), a.result, a);
    return code;
  }
  std::string text;
  if (a.result.completedInterrupted) text += "an install cut short would be completed first\n";
  text += a.verdict == AdmissionVerdict::WriteNothing
              ? forTerminal(texts::kNothingToRestore) + "\nwould write nothing\n"
              : planText(a.plan, false);
  return outputDelivered(kCommand, printOut(text)) ? code : kExitOutputWrite;
}

int runRestore(const RestoreOptions& options, const RememberedDirectory& remembered) {
  const auto dir = gameDirectory(kCommand, options.dir, remembered);
  if (!dir) return kExitUsage;
  if (options.dryRun) return runDryRun(options, *dir);
  RestoreAdmission seen;
  const InstallResult result = restoreArchive(*dir, options.backup, platformFileSystem(), &seen);
  if (result.completedInterrupted) printErr(forTerminal(texts::kInterruptedCompleted) + "\n");
  const Outcome outcome = outcomeOf(result);
  if (result.status != InstallStatus::Completed) {
    for (const OutcomeMessage& m : restoreMessages(result)) printErr(outcomeLine(m.text, outcome));
    printReason(options, archivePath(*dir), result, seen);
    return exitCodeOf(outcome);
  }
  const RestorePlan& p = seen.plan;
  const bool nothing = p.writes.empty() && p.archiveLength == p.backupLength;
  const std::string text = nothing ? forTerminal(texts::kNothingToRestore) + "\n"
                                   : forTerminal(texts::kRestored) + "\n" + planText(p, true);
  // The archive is as the report says whatever became of it: the code stands.
  static_cast<void>(outputDelivered(kCommand, printOut(text)));
  return exitCodeOf(outcome);
}

}  // namespace

Command addRestoreCommand(CLI::App& app, const RememberedDirectory& remembered) {
  auto options = std::make_shared<RestoreOptions>();
  CLI::App* sub = app.add_subcommand(
      kCommand, "Bring Data.qpk back to what it was at a backup (vpatch backup), undoing installs");
  sub->add_option("backup", options->backup, "The backup file vpatch backup wrote")
      ->required()
      ->check(fileNotStream());
  addDirOption(*sub, options->dir,
               "The game's install directory (holds Data.qpk), for this run only; "
               "without it, the one remembered in Config.ini beside vpatch");
  sub->add_flag("--dry-run", options->dryRun,
                "Say what the restore would do, and its exit code, writing nothing");
  sub->add_flag("--json", options->json, "With --dry-run: the same as JSON on stdout")
      ->needs("--dry-run");
  sub->footer(exitCodesFooter(kCommand));
  return [options, &remembered] { return runRestore(*options, remembered); };
}

}  // namespace vardelm::cli
