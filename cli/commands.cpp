#include "cli/commands.h"

#include <CLI/CLI.hpp>

namespace vardelm::cli {

std::vector<std::pair<CLI::App*, Command>> addCommands(CLI::App& app,
                                                       const RememberedDirectory& remembered) {
  std::vector<std::pair<CLI::App*, Command>> commands;
  const auto add = [&](Command command) {
    commands.emplace_back(app.get_subcommands({}).back(), std::move(command));
  };
  add(addInstallCommand(app, remembered));
  add(addPackCommand(app));
  add(addBundleCommand(app));
  add(addInspectCommand(app));
  add(addUnpackCommand(app));
  add(addListCommand(app, remembered));
  add(addRepairCommand(app, remembered));
  add(addBackupCommand(app, remembered));
  add(addRestoreCommand(app, remembered));
  return commands;
}

}  // namespace vardelm::cli
