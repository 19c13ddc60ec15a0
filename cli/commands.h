// The subcommands of vpatch. Each adds itself to the application and runs when chosen,
// returning the process's exit code (cli/exit_codes.h).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace vardelm::cli {

using Command = std::function<int()>;

Command addInstallCommand(CLI::App& app);
Command addPackCommand(CLI::App& app);
Command addInspectCommand(CLI::App& app);
Command addListCommand(CLI::App& app);
Command addRepairCommand(CLI::App& app);

// The game directory of install and repair: --dir for this run only, else the one the
// window remembers in Config.ini beside this program (reading it changes no setting).
// nullopt, with the reason printed, when neither gives one.
std::optional<std::string> gameDirectory(const std::string& dirOption);

// Said after a write to the archive failed once its journal was on the disk.
inline constexpr char kRepairLater[] =
    "The archive keeps a record of this install: `vpatch repair`, or the next install, "
    "completes it.";

}  // namespace vardelm::cli
