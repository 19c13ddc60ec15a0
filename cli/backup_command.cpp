// vpatch backup: saves what every install may rewrite in Data.qpk (its header and index),
// so that vpatch restore can bring the archive back byte for byte.
#include <CLI/CLI.hpp>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "cli/backup_folder.h"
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

// Both the subcommand's name on the command line and the name passed along with error messages.
constexpr char kCommand[] = "backup";

// Filled while the command line is parsed and read when the command runs. An empty out means that
// no -o was given and selects the default folder and a name made from the time.
struct BackupOptions {
  std::string dir;
  std::string out;
  bool force = false;
};

// What became of one try at writing the backup to target: told, and its exit code; nullopt
// when the name was taken and the next default name may be tried.
std::optional<int> tell(const BackupResult& result, const PlatformPath& dir,
                        const PlatformPath& target, bool defaultName) {
  // Told before the switch, so the user learns of a completed interrupted install whatever became
  // of the backup itself.
  if (result.archive.completedInterrupted)
    printErr(forTerminal(completionText(result.archive)) + "\n");
  const std::string left = "; no backup written";
  switch (result.write) {
    // The exit code here comes from the archive's outcome and not from the write. The two checks
    // below add a line for states where the reason alone would not explain why there is no backup.
    case BackupWrite::NotBegun: {
      // The archive's side, told as the install tells it.
      const Outcome outcome = outcomeOf(result.archive);
      for (const OutcomeMessage& m : outcomeMessages(result.archive))
        printErr(outcomeLine(m.text, outcome));
      printInstallReason(kCommand, archivePath(dir), result.archive);
      if (result.archive.status == InstallStatus::ArchiveIncomplete)
        printError(kCommand, archivePath(dir) + ": " +
                                 savedFaultText(result.archiveFault, result.saved.archiveLength) +
                                 " (a copy cut short, most likely): no backup of it could be "
                                 "restored" +
                                 left);
      // With no system failure recorded there is no error to describe, so the message gives the
      // shortening itself as the reason.
      if (result.archive.status == InstallStatus::ArchiveUnreadable &&
          result.archive.failure.kind == FailureKind::None)
        printError(kCommand, archivePath(dir) + ": became shorter while it was read" + left);
      return exitCodeOf(outcome);
    }
    // The one case that goes on to the success report below; the others return from inside the
    // switch.
    case BackupWrite::Written:
      break;
    case BackupWrite::TargetIsArchive:
      printError(kCommand, target + ": is Data.qpk itself (--force never replaces it)" + left);
      return kExitUsage;
    case BackupWrite::TargetExists:
      // Nothing is printed for a default name, as the caller simply tries the next number. A name
      // the user chose is an error instead, since picking another would put the backup where
      // nobody asked for it.
      if (defaultName) return std::nullopt;
      printError(kCommand, target + ": the file exists; --force (-f) moves it to " + target +
                               ".~1~ (or the next free number) and writes the new one there" +
                               left);
      return kExitUsage;
    case BackupWrite::NotRegular: {
      std::vector<FolderEntry> ignored;
      // Listing the target serves as the test for a folder; the entries themselves are not used.
      if (platformFileSystem().filesIn(target, &ignored)) {
        printErr(forTerminal(texts::kBackupTargetIsFolder) + "\n");
        printError(kCommand, target +
                                 ": is a folder; -o names the backup file itself, or "
                                 "leave -o out for one in the backup folder beside vpatch" +
                                 left);
      } else {
        printError(kCommand, target + ": is not a regular file; nothing written");
      }
      return kExitUsage;
    }
    case BackupWrite::CreateFailed:
      printError(kCommand, "cannot create a file beside \"" + target +
                               "\": " + describeFailure(result.writeFailure) + left);
      return kExitOutputWrite;
    // FailureKind::None means that no system call reported an error but the check of the written
    // file did not pass, so there is no reason to quote.
    case BackupWrite::WriteFailed:
      printError(kCommand, "writing " +
                               (result.writeFailure.kind == FailureKind::None
                                    ? target + ": it did not read back whole"
                                    : fileReason(target, result.writeFailure)) +
                               left);
      return kExitOutputWrite;
    case BackupWrite::ReplaceFailed:
      printError(
          kCommand,
          fileReason(result.keptAs.empty() ? target : result.keptAs, result.writeFailure) + left);
      return kExitOutputWrite;
  }
  const BackupHeader& h = result.saved;
  // Worked out from the saved bytes plus the backup's own header and trailer, so it is larger than
  // the savedLength given in the closing line.
  const int64_t size = h.savedLength + kBackupHeaderSize + kBackupTrailerSize;
  std::string text = forTerminal(texts::kBackedUp) + "\n" + forTerminal(texts::kBackupFile) +
                     target + forTerminal(texts::kBackupSize) + " " + std::to_string(size) + " " +
                     forTerminal(texts::kByteUnit) + "\n";
  if (!result.keptAs.empty()) text += forTerminal(texts::kOldBackupKept) + result.keptAs + "\n";
  // If the report cannot be delivered the exit code says so, although the backup has been written
  // and stays in place. The line after it is still printed and names the file.
  const bool delivered = outputDelivered(kCommand, printOut(text));
  printErr(
      "vpatch backup: wrote " + target + ": " + std::to_string(size) + " bytes, Data.qpk's first " +
      std::to_string(h.savedLength) + " of " + std::to_string(h.archiveLength) +
      (result.keptAs.empty() ? "" : "; the file that was there is now " + result.keptAs) + "\n");
  return delivered ? kExitSuccess : kExitOutputWrite;
}

// Settles the game directory and the target folder before backupArchive is called, so a wrong
// option or a folder that cannot be made ends the run before the archive is touched.
int runBackup(const BackupOptions& options, const RememberedDirectory& remembered) {
  const auto dir = gameDirectory(kCommand, options.dir, remembered);
  if (!dir) return kExitUsage;
  const bool defaultName = options.out.empty();
  PlatformPath folder;
  if (defaultName) {
    const auto beside = defaultBackupFolder(kCommand);
    if (!beside) return kExitUsage;
    folder = *beside;
  } else {
    // For a name without a folder this is empty, which ensureFolders accepts as nothing to make.
    folder = parentFolder(options.out);
  }
  FileFailure failure;
  if (!ensureFolders(folder, platformFileSystem(), &failure)) {
    printErr(forTerminal(texts::kBackupFolderNotMade) + "\n");
    printError(kCommand,
               "cannot make the folder " + fileReason(folder, failure) + "; no backup written");
    return kExitOutputWrite;
  }
  if (!defaultName) {
    const ExistingTarget existing = options.force ? ExistingTarget::Replace : ExistingTarget::Keep;
    // Dereferencing is sound because tell returns nullopt only when its last argument is true.
    return *tell(backupArchive(*dir, options.out, existing), *dir, options.out, false);
  }
  // A name of its own: the time, and a number once that is taken (never another's file).
  const std::time_t now = std::time(nullptr);
  // Copied out because localtime returns a shared buffer that later calls overwrite. The time is
  // taken once, so the names tried below differ only in their number.
  const std::tm made = *std::localtime(&now);
  for (int number = 1;; ++number) {
    const PlatformPath target = joinPath(folder, backupName(made, number));
    // Numbers 1 to 999 let tell answer nullopt for a taken name and the loop go on. At 1000 the
    // argument turns false, a taken name is reported as an error, and the loop ends. Four digits
    // is also the longest number timeInBackupName reads back.
    const auto code =
        tell(backupArchive(*dir, target, ExistingTarget::Keep), *dir, target, number < 1000);
    if (code) return *code;
  }
}

}  // namespace

Command addBackupCommand(CLI::App& app, const RememberedDirectory& remembered) {
  // Shared ownership keeps the options alive after this function returns: the parser writes into
  // them later, and the returned command holds the pointer until it runs.
  auto options = std::make_shared<BackupOptions>();
  CLI::App* sub = app.add_subcommand(
      kCommand, "Save Data.qpk's header and index, so that vpatch restore can undo installs");
  addDirOption(*sub, options->dir,
               "The game's install directory (holds Data.qpk), for this run only; "
               "without it, the one remembered in Config.ini beside vpatch");
  sub->add_option("-o,--output,--out", options->out,
                  "The backup file to write (its folder made when missing); without it, a new "
                  "file named by the time in the backup folder beside vpatch")
      ->check(fileNotStream());
  // Matters only together with -o, since the default-name path passes ExistingTarget::Keep
  // whatever this flag says.
  sub->add_flag("-f,--force", options->force,
                "Where FILE exists, move it to FILE.~N~ first (replaced when it holds the same "
                "backup)");
  sub->footer(exitCodesFooter(kCommand));
  // remembered is captured by reference, so the caller's object must outlive the returned command.
  return [options, &remembered] { return runBackup(*options, remembered); };
}

}  // namespace vardelm::cli
