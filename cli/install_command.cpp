// vpatch install: the same install as the window's, with the same texts.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/failure_text.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/terminal.h"
#include "core/format/archive_format.h"
#include "core/format/bundle.h"
#include "core/format/patch_file.h"
#include "core/install/apply_patch.h"
#include "core/install/install_outcome.h"
#include "settings/install_directory.h"
#include "settings/program_directory.h"

namespace vardelm::cli {

namespace {

constexpr char kCommand[] = "install";

struct InstallOptions {
  std::string dir;
  std::string patch;
};

}  // namespace

namespace {

int runInstall(const InstallOptions& options, const RememberedDirectory& remembered) {
  const auto dir = gameDirectory(kCommand, options.dir, remembered);
  if (!dir) return kExitUsage;
  // A bundle's patch is installed as a patch file's, once its checksum holds.
  const PatchSource source = readPatchOrBundle(options.patch);
  const PatchRead& read = source.patch;
  std::optional<InstallResult> result;
  if (read.package) {
    ProgressBar bar;
    result = applyPatch(*dir, *read.package, [&bar](int percent) { bar.show(percent); });
  }
  if (result && result->completedInterrupted) printErr(forTerminal(completionText(*result)) + "\n");
  const Outcome outcome = outcomeOf(result);
  const bool failed = isFailure(outcome);
  bool written = true;
  for (const OutcomeMessage& message : outcomeMessages(result)) {
    // The window would offer to start again elevated; a console user does it himself.
    const std::string line = outcomeLine(message.text, outcome);
    if (failed)
      printErr(line);
    else
      written = printOut(line) && written;
  }
  // Only while a journal is there to complete; a restore's has said the same restore
  // finishes it.
  if (result && result->journalRemains && !result->interruptedRestore)
    printErr(forTerminal(texts::kRepairLater) + "\n");
  // A patch that read but failed while its data was copied, or was refused after it:
  // the archive was cut back to what it was.
  if (result && outcome == Outcome::PatchUnreadable)
    printErr(forTerminal(refusalText(texts::kNothingInstalled, *result)) + "\n");
  if (!result)
    printError(kCommand, patchRefusalText(options.patch, read, &source.bundle));
  else
    printInstallReason(kCommand, archivePath(*dir), *result, options.patch);
  // The archive is as the outcome says whatever became of the report: its code stands,
  // so a script never installs the same patch twice.
  static_cast<void>(outputDelivered(kCommand, written));
  return exitCodeOf(outcome);
}

}  // namespace

Command addInstallCommand(CLI::App& app, const RememberedDirectory& remembered) {
  auto options = std::make_shared<InstallOptions>();
  CLI::App* sub = app.add_subcommand(kCommand, "Install a patch into the game's Data.qpk");
  addDirOption(*sub, options->dir,
               "The game's install directory (holds Data.qpk), for this run only; "
               "without it, the one remembered in Config.ini beside vpatch");
  sub->add_option("patch", options->patch, "The .patch file, or a bundle (vpatch bundle)")
      ->required()
      ->check(fileNotStream());
  sub->footer(exitCodesFooter(kCommand));
  return [options, &remembered] { return runInstall(*options, remembered); };
}

}  // namespace vardelm::cli
