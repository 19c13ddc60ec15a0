/*
 * Registers --dir on a command and has the parser refuse an empty value, so the command's code
 * never runs with one given.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>

namespace vardelm::cli {

CLI::Option* addDirOption(CLI::App& command, std::string& dir, const std::string& description) {
  const CLI::Validator notEmpty(
      [](const std::string& value) {
        return value.empty() ? std::string("the folder name is empty") : std::string();
      },
      "", "not empty");
  return command.add_option("--dir", dir, description)->check(notEmpty);
}

}  // namespace vardelm::cli
