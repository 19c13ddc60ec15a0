// vpatch install: the same install as the window's, with the same texts.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/terminal.h"
#include "core/archive_index.h"
#include "core/install_outcome.h"
#include "core/patch_file.h"

namespace vardelm::cli {

namespace {

struct InstallOptions {
  std::string dir;
  std::string patch;
};

int runInstall(const InstallOptions& options) {
  const auto package = readPatch(options.patch);
  std::optional<InstallResult> result;
  if (package) {
    ProgressBar bar;
    result = applyPatch(options.dir, *package, [&bar](int percent) { bar.show(percent); });
  }
  const Outcome outcome = outcomeOf(result);
  const bool failed = outcome != Outcome::Installed && outcome != Outcome::PartlyInstalled;
  for (const OutcomeMessage& message : outcomeMessages(result)) {
    std::fprintf(failed ? stderr : stdout, "%s\n", forTerminal(message.text).c_str());
  }
  return exitCodeOf(outcome);
}

}  // namespace

Command addInstallCommand(CLI::App& app) {
  auto options = std::make_shared<InstallOptions>();
  CLI::App* sub = app.add_subcommand("install", "Install a patch into the game's Data.qpk");
  sub->add_option("--dir", options->dir, "The game's install directory (holds Data.qpk)")
      ->required();
  sub->add_option("patch", options->patch, "The .patch file")->required();
  return [options] { return runInstall(*options); };
}

}  // namespace vardelm::cli
