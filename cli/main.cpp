// vpatch: install, build and check Vardelm patches from the command line.
// Results go to stdout, messages to stderr; the exit codes are in cli/exit_codes.h.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/terminal.h"
#include "settings/install_directory.h"
#include "settings/program_directory.h"

int main(int argc, char** argv) {
  using namespace vardelm::cli;
  CLI::App app{"vpatch: install, build and check Vardelm patches"};
  app.set_version_flag("--version", "vpatch " VARDELM_VERSION);
  app.require_subcommand(1);
  std::vector<std::pair<CLI::App*, Command>> commands;
  const auto add = [&](Command command) {
    commands.emplace_back(app.get_subcommands({}).back(), std::move(command));
  };
  const vardelm::RememberedDirectory remembered(vardelm::platformProfileStore(),
                                                vardelm::configFilePath());
  add(addInstallCommand(app, remembered));
  add(addPackCommand(app));
  add(addInspectCommand(app));
  add(addListCommand(app));
  add(addRepairCommand(app, remembered));
  if (const int i = firstInexactArgument(); i > 0) {
    std::fprintf(stderr, "vpatch: argument %d cannot be written in code page 936\n", i);
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version are the "errors" that succeed; their text goes to stdout like
    // any result.
    if (app.exit(e) != 0) return kExitUsage;
    return outputDelivered(nullptr) ? kExitSuccess : kExitOutputWrite;
  }
  for (auto& [sub, command] : commands)
    if (sub->parsed()) return command();
  return kExitUsage;
}
