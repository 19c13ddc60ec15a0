// vpatch: install, build and check Vardelm patches from the command line.
// Results go to stdout, messages to stderr; the exit codes are in cli/exit_codes.h.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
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
  add(addBundleCommand(app));
  add(addInspectCommand(app));
  add(addListCommand(app));
  add(addRepairCommand(app, remembered));
  int bad = 0;
  const auto args = programArguments(argc, argv, &bad);
  if (!args) {
    writeText(stderr, bad > 0 ? "vpatch: argument " + std::to_string(bad) +
                                    " cannot be written in code page 936\n"
                              : std::string("vpatch: the command line could not be read\n"));
    return kExitUsage;
  }
  // CLI11 takes them as a C runtime would, the program's name first.
  std::vector<const char*> cArgs{argc > 0 ? argv[0] : "vpatch"};
  for (const std::string& a : *args) cArgs.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(cArgs.size()), cArgs.data());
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
