// The subcommands of vpatch. Each adds itself to the application and runs when chosen,
// returning the process's exit code (cli/exit_codes.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/install/install_outcome.h"

namespace CLI {
class App;
}

namespace vardelm {
class RememberedDirectory;
}

namespace vardelm::cli {

using Command = std::function<int()>;

// Without --dir the install takes the directory remembered there; it never writes it.
Command addInstallCommand(CLI::App& app, const RememberedDirectory& remembered);
Command addPackCommand(CLI::App& app);
Command addBundleCommand(CLI::App& app);
Command addInspectCommand(CLI::App& app);
Command addUnpackCommand(CLI::App& app);
Command addListCommand(CLI::App& app, const RememberedDirectory& remembered);
Command addRepairCommand(CLI::App& app, const RememberedDirectory& remembered);
Command addBackupCommand(CLI::App& app, const RememberedDirectory& remembered);
Command addRestoreCommand(CLI::App& app, const RememberedDirectory& remembered);

// Every command above, added to app in the order vpatch --help lists them, each with the
// subcommand it made. The tests go over the same list.
std::vector<std::pair<CLI::App*, Command>> addCommands(CLI::App& app,
                                                       const RememberedDirectory& remembered);

}  // namespace vardelm::cli
