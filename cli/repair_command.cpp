// vpatch repair: completes an install that was cut short (killed, closed, a power cut),
// from the journal it left at the end of Data.qpk; with --discard, cuts a damaged one off.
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

int runRepair(const std::string& dirOption, bool discard, const RememberedDirectory& remembered) {
  const auto dir = gameDirectory(kCommand, dirOption, remembered);
  if (!dir) return kExitUsage;
  // Said before the cut, under the lock, so the player reads what it means first.
  bool cutting = false;
  const DiscardDamaged discarding{[&cutting] {
    cutting = true;
    static_cast<void>(
        outputDelivered(kCommand, printOut(forTerminal(texts::kDiscardingJournal) + "\n")));
  }};
  const InstallResult result =
      repairArchive(*dir, platformFileSystem(), discard ? &discarding : nullptr);
  const Outcome outcome = outcomeOf(result);
  if (outcome == Outcome::Installed) {
    if (result.discardedJournal) return kExitSuccess;
    return reported(result.completedInterrupted ? forTerminal(completionText(result)) + "\n"
                                                : forTerminal(texts::kNothingToRepair) + "\n");
  }
  // A failure is told as the install tells it: the same texts, reasons and exit codes.
  for (const OutcomeMessage& m : outcomeMessages(result)) printErr(outcomeLine(m.text, outcome));
  // Only while a journal is there to complete: a failed cut of a damaged journal is no
  // record of an install to complete.
  if (result.journalRemains && !cutting && !result.interruptedRestore)
    printErr(forTerminal(texts::kRepairLater) + "\n");
  printInstallReason(kCommand, archivePath(*dir), result);
  return exitCodeOf(outcome);
}

}  // namespace

Command addRepairCommand(CLI::App& app, const RememberedDirectory& remembered) {
  auto dir = std::make_shared<std::string>();
  auto discard = std::make_shared<bool>(false);
  CLI::App* sub = app.add_subcommand(
      kCommand, "Complete an install of a patch that was cut short (killed, power cut)");
  addDirOption(*sub, *dir,
               "The game's install directory (holds Data.qpk), for this run only; "
               "without it, the one remembered in Config.ini beside vpatch");
  sub->add_flag("--discard", *discard,
                "For an archive whose journal is damaged and that has no backup: cut the "
                "journal off at its trailer's L + M; the records it covered may stay half "
                "rewritten");
  sub->footer(exitCodesFooter(kCommand));
  return [dir, discard, &remembered] { return runRepair(*dir, *discard, remembered); };
}

}  // namespace vardelm::cli
