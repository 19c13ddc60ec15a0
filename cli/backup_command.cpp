// vpatch backup: saves what every install may rewrite in Data.qpk (its header and index),
// so that vpatch restore can bring the archive back byte for byte.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/failure_text.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/terminal.h"
#include "core/format/archive_format.h"
#include "core/install/archive_backup.h"
#include "core/install/install_outcome.h"

namespace vardelm::cli {

namespace {

constexpr char kCommand[] = "backup";

struct BackupOptions {
  std::string dir;
  std::string out;
  bool force = false;
};

int runBackup(const BackupOptions& options, const RememberedDirectory& remembered) {
  const auto dir = gameDirectory(kCommand, options.dir, remembered);
  if (!dir) return kExitUsage;
  const ExistingTarget existing = options.force ? ExistingTarget::Replace : ExistingTarget::Keep;
  const BackupResult result = backupArchive(*dir, options.out, existing);
  if (result.archive.completedInterrupted)
    printErr(forTerminal(texts::kInterruptedCompleted) + "\n");
  const std::string left = "; no backup written";
  switch (result.write) {
    case BackupWrite::NotBegun: {
      // The archive's side, told as the install tells it.
      const Outcome outcome = outcomeOf(result.archive);
      for (const OutcomeMessage& m : outcomeMessages(result.archive))
        printErr(outcomeLine(m.text, outcome));
      printInstallReason(kCommand, archivePath(*dir), result.archive);
      if (result.archive.status == InstallStatus::ArchiveUnreadable &&
          result.archive.failure.kind == FailureKind::None)
        printError(kCommand, archivePath(*dir) + ": became shorter while it was read" + left);
      return exitCodeOf(outcome);
    }
    case BackupWrite::Written:
      break;
    case BackupWrite::TargetIsArchive:
      printError(kCommand, options.out + ": is Data.qpk itself (--force never replaces it)" + left);
      return kExitUsage;
    case BackupWrite::TargetExists:
      printError(kCommand, options.out + ": the file exists; --force (-f) replaces it" + left);
      return kExitUsage;
    case BackupWrite::NotRegular:
      printError(kCommand, options.out + ": is not a regular file; nothing written");
      return kExitUsage;
    case BackupWrite::CreateFailed:
      printError(kCommand, "cannot create a file beside \"" + options.out +
                               "\": " + describeFailure(result.writeFailure) + left);
      return kExitOutputWrite;
    case BackupWrite::WriteFailed:
      printError(kCommand, "writing " +
                               (result.writeFailure.kind == FailureKind::None
                                    ? options.out + ": it did not read back whole"
                                    : fileReason(options.out, result.writeFailure)) +
                               left);
      return kExitOutputWrite;
    case BackupWrite::ReplaceFailed:
      printError(kCommand, fileReason(options.out, result.writeFailure) + left);
      return kExitOutputWrite;
  }
  const BackupHeader& h = result.saved;
  const bool shown =
      printOut(forTerminal(texts::kBackedUp) + "\nwrote " + options.out + ": " +
               std::to_string(h.savedLength + kBackupHeaderSize + kBackupTrailerSize) +
               " bytes, Data.qpk's first " + std::to_string(h.savedLength) + " of " +
               std::to_string(h.archiveLength) + "\n");
  return outputDelivered(kCommand, shown) ? kExitSuccess : kExitOutputWrite;
}

}  // namespace

Command addBackupCommand(CLI::App& app, const RememberedDirectory& remembered) {
  auto options = std::make_shared<BackupOptions>();
  CLI::App* sub = app.add_subcommand(
      kCommand, "Save Data.qpk's header and index, so that vpatch restore can undo installs");
  addDirOption(*sub, options->dir,
               "The game's install directory (holds Data.qpk), for this run only; "
               "without it, the one remembered in Config.ini beside vpatch");
  sub->add_option("-o,--output,--out", options->out, "The backup file to write")
      ->required()
      ->check(fileNotStream());
  sub->add_flag("-f,--force", options->force, "Replace the backup file if it exists");
  sub->footer(exitCodesFooter(kCommand));
  return [options, &remembered] { return runBackup(*options, remembered); };
}

}  // namespace vardelm::cli
