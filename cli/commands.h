// The subcommands of vpatch. Each adds itself to the application and runs when chosen,
// returning the process's exit code (cli/exit_codes.h).
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace vardelm::cli {

using Command = std::function<int()>;

Command addInstallCommand(CLI::App& app);
Command addPackCommand(CLI::App& app);
Command addInspectCommand(CLI::App& app);
Command addListCommand(CLI::App& app);

}  // namespace vardelm::cli
