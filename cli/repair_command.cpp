// vpatch repair: completes an install that was cut short (killed, closed, a power cut),
// from the journal it left at the end of Data.qpk.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/terminal.h"
#include "core/format/archive_format.h"
#include "core/install/install_outcome.h"
#include "core/install/repair_archive.h"

namespace vardelm::cli {

namespace {

constexpr char kCommand[] = "repair";

// The archive is as the report says whatever became of it: the code stands, as install's.
int reported(const std::string& line) {
  static_cast<void>(outputDelivered(kCommand, printOut(line)));
  return kExitSuccess;
}

int runRepair(const std::string& dirOption, const RememberedDirectory& remembered) {
  const auto dir = gameDirectory(kCommand, dirOption, remembered);
  if (!dir) return kExitUsage;
  const InstallResult result = repairArchive(*dir);
  const Outcome outcome = outcomeOf(result);
  if (outcome == Outcome::Installed)
    return reported(result.completedInterrupted ? forTerminal(texts::kInterruptedCompleted) + "\n"
                                                : forTerminal(texts::kNothingToRepair) + "\n");
  // A failure is told as the install tells it: the same texts, reasons and exit codes.
  for (const OutcomeMessage& m : outcomeMessages(result)) printErr(outcomeLine(m.text, outcome));
  // Only while a journal is there to complete.
  if (result.journalRemains) printErr(forTerminal(texts::kRepairLater) + "\n");
  printInstallReason(kCommand, archivePath(*dir), result);
  return exitCodeOf(outcome);
}

}  // namespace

Command addRepairCommand(CLI::App& app, const RememberedDirectory& remembered) {
  auto dir = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand(
      kCommand, "Complete an install of a patch that was cut short (killed, power cut)");
  addDirOption(*sub, *dir,
               "The game's install directory (holds Data.qpk), for this run only; "
               "without it, the one remembered in Config.ini beside vpatch");
  return [dir, &remembered] { return runRepair(*dir, remembered); };
}

}  // namespace vardelm::cli
