// The subcommands of vpatch. Each adds itself to the application and runs when chosen,
// returning the process's exit code (cli/exit_codes.h).
#pragma once

#include <functional>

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
Command addInspectCommand(CLI::App& app);
Command addListCommand(CLI::App& app);

}  // namespace vardelm::cli
