// The subcommands of vpatch. Each adds itself to the application and runs when chosen,
// returning the process's exit code (cli/exit_codes.h).
#pragma once

#include <functional>
#include <optional>
#include <string>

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

// The game directory of install, repair and list: --dir for this run only, else the one
// the window remembers in Config.ini beside this program (reading it changes no setting).
// nullopt, with the reason printed for that command, when neither gives one.
std::optional<std::string> gameDirectory(const char* command, const std::string& dirOption,
                                         const RememberedDirectory& remembered);

}  // namespace vardelm::cli
