// vpatch: install, build and check Vardelm patches from the command line.
// Results go to stdout, messages to stderr; the exit codes are in cli/exit_codes.h.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/terminal.h"
#include "core/install/install_outcome.h"
#include "settings/install_directory.h"
#include "settings/program_directory.h"

namespace {

using namespace vardelm::cli;
namespace texts = vardelm::texts;

constexpr char kCommandsHint[] = "Run 'vpatch --help' for the commands.\n";

// Edits (insert, delete, replace, swap two neighbours) from one word to the other.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// "vpatch: 'instal' is not a command; did you mean 'install'?", the suggestion only when
// one command is close enough to be what was meant.
std::string unknownCommandText(const std::string& word, const CLI::App& app) {
  std::string best;
  size_t bestDistance = 3;   // more edits than this is another word, not a slip
  std::string lower = word;  // "INSTALL" is a slip too
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const CLI::App* sub : app.get_subcommands({})) {
    const size_t d = editDistance(lower, sub->get_name());
    if (d < bestDistance && d < sub->get_name().size()) {
      best = sub->get_name();
      bestDistance = d;
    }
  }
  std::string text = "vpatch: '" + word + "' is not a command";
  if (!best.empty()) text += "; did you mean '" + best + "'?";
  return text + "\n" + kCommandsHint;
}

const CLI::App* commandNamed(const CLI::App& app, const std::string& name) {
  for (const CLI::App* sub : app.get_subcommands({}))
    if (sub->get_name() == name) return sub;
  return nullptr;
}

// A parse error as vpatch says it: the command it belongs to ("" for vpatch's own), the
// words, and where to read how the command is called.
std::string parseErrorText(const std::string& what, const std::string& command) {
  const std::string who = command.empty() ? "vpatch" : "vpatch " + command;
  return who + ": " + what + "\nRun '" + who + " --help' for more information.\n";
}

// The command word, checked before the parser sees it (which would only say that one is
// required), with "help [COMMAND]" turned into "[COMMAND] --help". The command's name, ""
// for vpatch's own options; nullopt, with the error printed, for a word that is none.
std::optional<std::string> takeCommand(std::vector<std::string>& args, const CLI::App& app) {
  if (args.empty()) return std::string();
  const std::string& first = args.front();
  if (!first.empty() && first[0] == '-') {
    if (first == "-h" || first == "--help" || first == "--version") return std::string();
    printErr("vpatch: '" + first + "' is not an option of vpatch; the command comes first\n" +
             kCommandsHint);
    return std::nullopt;
  }
  if (first == "help") {
    if (args.size() > 2) {
      printErr(std::string("vpatch help: takes one command at most\n") + kCommandsHint);
      return std::nullopt;
    }
    args.erase(args.begin());
    args.push_back("--help");
    if (args.size() == 1) return std::string();
  }
  if (!commandNamed(app, args.front())) {
    printErr(unknownCommandText(args.front(), app));
    return std::nullopt;
  }
  return args.front();
}

// "--dir=" as "--dir" and an empty word: CLI11 would take the next argument for the value
// ("--dir= my.patch" would lose its patch), where the option's own check refuses it.
void spellEmptyValues(std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") return;
    if (args[i].size() > 3 && args[i].compare(0, 2, "--") == 0 && args[i].back() == '=' &&
        args[i].find('=') == args[i].size() - 1) {
      args[i].pop_back();
      args.insert(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::string());
      ++i;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  prepareStreams();
  CLI::App app{"vpatch: install, build and check Vardelm patches", "vpatch"};
  // Options are -x and --long only: an argument that begins with "/" is a path (as MSYS
  // and scripts write them) in vpatch.exe too, "/?" alone excepted (below). Set before the
  // commands, which take it.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "vpatch " VARDELM_VERSION);
  app.require_subcommand(1);
  const vardelm::RememberedDirectory remembered(vardelm::platformProfileStore(),
                                                vardelm::configFilePath());
  const auto commands = addCommands(app, remembered);
  // After the commands, which would take it as their own.
  app.footer("Run 'vpatch help COMMAND' or 'vpatch COMMAND --help' for a command's options.");
  int bad = 0;
  auto args = programArguments(argc, argv, &bad);
  if (!args) {
    writeText(stderr, bad > 0 ? parseErrorText("argument " + std::to_string(bad) +
                                                   " cannot be written in code page 936",
                                               "")
                              : std::string("vpatch: the command line could not be read\n"));
    return kExitUsage;
  }
  // "/?" alone, or after the command word, as Windows programs take it.
  if (args->size() == 1 && isSystemHelpArgument(args->front())) args->front() = "--help";
  if (args->size() == 2 && isSystemHelpArgument(args->back())) args->back() = "--help";
  if (args->empty()) {
    // Started from Explorer: its console would close before anything could be read.
    if (aloneInOwnConsole()) {
      const bool shown = writeText(stdout, forTerminal(texts::kGreeting) + "\n" +
                                               forTerminal(texts::kGreetingWhere) + "\n" +
                                               forTerminal(texts::kPressAnyKey) + "\n");
      // A text that could not be shown has no reader to wait for.
      if (shown && flushText(stdout)) waitForKey();
      return kExitUsage;
    }
    printErr(forTerminal(texts::kNoCommand) + "\n");
  }
  spellEmptyValues(*args);
  const std::optional<std::string> command = takeCommand(*args, app);
  if (!command) return kExitUsage;
  if (!argumentsMayHoldQuotes()) {
    for (size_t i = 0; i < args->size(); ++i) {
      if ((*args)[i].find('"') == std::string::npos) continue;
      printErr(forTerminal(texts::kQuoteInArgument) + "\n");
      printErr(parseErrorText(
          "argument " + std::to_string(i + 1) + " (" + (*args)[i] +
              ") holds a \", which no Windows name can: a quoted path that ends in \\ takes "
              "its closing quote, and the arguments after it, into itself; leave out the last "
              "\\ or write it twice (a drive's root unquoted: D:\\)",
          *command));
      return kExitUsage;
    }
  }
  // CLI11 takes them as a C runtime would, the program's name first: "vpatch", so its
  // usage lines say how the program is called, not where it was built.
  std::vector<const char*> cArgs{"vpatch"};
  for (const std::string& a : *args) cArgs.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(cArgs.size()), cArgs.data());
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() != 0) {
      printErr(parseErrorText(e.what(), *command));
      return kExitUsage;
    }
    // --help and --version are the "errors" that succeed; their text goes to stdout like
    // any result.
    app.exit(e);
    return outputDelivered(nullptr) ? kExitSuccess : kExitOutputWrite;
  }
  for (const auto& [sub, run] : commands)
    if (sub->parsed()) return run();
  return kExitUsage;
}
