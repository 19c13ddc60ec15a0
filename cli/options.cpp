#include "cli/options.h"

#include <CLI/CLI.hpp>

#include "cli/output.h"
#include "cli/terminal.h"
#include "core/install/install_outcome.h"
#include "settings/install_directory.h"
#include "settings/program_directory.h"

namespace vardelm::cli {

CLI::Option* addDirOption(CLI::App& command, std::string& dir, const std::string& description) {
  const CLI::Validator notEmpty(
      [](const std::string& value) {
        return value.empty() ? std::string("the folder name is empty") : std::string();
      },
      "", "not empty");
  return command.add_option("--dir", dir, description)->check(notEmpty);
}

const CLI::Validator& fileNotStream() {
  static const CLI::Validator validator(
      [](const std::string& value) {
        return value == "-" ? std::string(
                                  "'-' is no file: vpatch reads and writes only files, never "
                                  "standard input or output (it reads a patch by position, "
                                  "and an output back before keeping it); a file named - is ./-")
                            : std::string();
      },
      "", "not -");
  return validator;
}

std::optional<std::string> gameDirectory(const char* command, const std::string& dirOption,
                                         const RememberedDirectory& remembered) {
  if (!dirOption.empty()) return dirOption;
  if (programDirectory().empty()) {
    printErr(forTerminal(texts::kProgramPathUnusable) + "\n");
    printError(command,
               "vpatch's own path is too long or cannot be written in code page 936, so the "
               "Config.ini beside it cannot be read; give the folder with --dir GAME_DIR");
    return std::nullopt;
  }
  const Text saved = remembered.load();
  const std::string config = forTerminal(remembered.configFile());
  if (saved.empty()) {
    printErr(forTerminal(texts::kNoGameFolder) + "\n");
    printError(command, config +
                            ": remembers no game folder (the window does once one is chosen); "
                            "give one with --dir GAME_DIR");
    return std::nullopt;
  }
  // Relative to the program's folder, as the window takes it, not to the shell's.
  auto path = remembered.pathOf(saved);
  if (!path) {
    printErr(forTerminal(texts::kNoGameFolder) + "\n");
    printError(command, config +
                            ": the folder it remembers is not code page 936 text; give one with "
                            "--dir GAME_DIR");
  }
  return path;
}

}  // namespace vardelm::cli
