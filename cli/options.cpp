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

const CLI::Validator& fileNotStream() {
  static const CLI::Validator validator(
      [](const std::string& value) {
        return value == "-" ? std::string(
                                  "'-' is no file: vpatch reads and writes patches only as "
                                  "files (pack reads its output back before keeping it, inspect "
                                  "reads a patch by position); a file named - is ./-")
                            : std::string();
      },
      "", "not -");
  return validator;
}

}  // namespace vardelm::cli
