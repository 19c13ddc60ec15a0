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
#include "core/archive_format.h"
#include "core/install_outcome.h"
#include "core/repair_archive.h"

namespace vardelm::cli {

namespace {

constexpr char kCommand[] = "repair";

void printMessage(const char* text) { printErr(forTerminal(text) + "\n"); }

// The archive is as the report says whatever became of it: the code stands, as install's.
int reported(const std::string& line) {
  static_cast<void>(outputDelivered(kCommand, printOut(line)));
  return kExitSuccess;
}

int runRepair(const std::string& dirOption, const RememberedDirectory& remembered) {
  const auto dir = gameDirectory(kCommand, dirOption, remembered);
  if (!dir) return kExitUsage;
  switch (repairArchive(*dir)) {
    case RepairStatus::NothingPending:
      return reported(forTerminal(texts::kNothingToRepair) + "\n");
    case RepairStatus::Completed:
      return reported(forTerminal(texts::kInterruptedCompleted) + "\n");
    case RepairStatus::ArchiveNotOpened:
    case RepairStatus::ArchiveUnreadable:
      printMessage(texts::kArchiveNotOpened);
      return kExitArchiveNotOpened;
    case RepairStatus::LockFailed:
      printMessage(texts::kArchiveNotOpened);
      printErr("Its install lock could not be taken.\n");
      return kExitArchiveNotOpened;
    case RepairStatus::WriteFailed:
      printMessage(texts::kRecordWriteFailed);
      printMessage(texts::kRepairLater);
      return kExitArchiveWrite;
    case RepairStatus::AnotherInstall:
      printMessage(texts::kAnotherInstall);
      return kExitAnotherInstall;
  }
  return kExitUsage;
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
