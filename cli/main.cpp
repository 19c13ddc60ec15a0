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

// The candidate closest to word, "" when none is close enough to be what was meant (more
// than two edits, or as many as the candidate is long, is another word, not a slip).
std::string nearest(const std::string& word, const std::vector<std::string>& candidates) {
  std::string lower = word;  // "INSTALL" is a slip too
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string best;
  size_t bestDistance = 3;
  for (const std::string& candidate : candidates) {
    const size_t d = editDistance(lower, candidate);
    if (d < bestDistance && d < candidate.size()) {
      best = candidate;
      bestDistance = d;
    }
  }
  return best;
}

// "vpatch: 'instal' is not a command; did you mean 'install'?", the suggestion only when
// one command is close enough to be what was meant.
std::string unknownCommandText(const std::string& word, const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
  const std::string best = nearest(word, names);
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
  return usageErrorText(command.empty() ? nullptr : command.c_str(), what);
}

// The first word after the command that has an option's form ("-x", "--long",
// "--long=value") but is no option of it, with the nearest option when one is close:
// "'--jsn' is not an option; did you mean '--json'?". CLI11 would call it an argument
// not expected, or first complain of a required option that it misspells. "" when every
// such word is an option; words after "--" are arguments.
std::string unknownOptionText(const std::vector<std::string>& args, const CLI::App& command) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    if (word.size() < 2 || word[0] != '-') continue;
    std::string name;
    if (word[1] == '-') {
      name = word.substr(0, word.find('='));
      if (command.get_option_no_throw(name)) continue;
    } else {
      // "-fo" is -f then -o, "-ofile" -o with its value: letters up to one that takes one.
      for (size_t k = 1; k < word.size() && name.empty(); ++k) {
        const std::string letter = std::string("-") + word[k];
        const CLI::Option* option = command.get_option_no_throw(letter);
        if (!option)
          name = letter;
        else if (option->get_expected_min() > 0)
          break;
      }
      if (name.empty()) continue;
    }
    // A letter has no near miss worth naming; a long name may.
    std::vector<std::string> names;
    if (name.size() > 2)
      for (const CLI::Option* option : command.get_options())
        for (const std::string& n : option->get_lnames()) names.push_back("--" + n);
    const std::string best = nearest(name, names);
    std::string text = "'" + name + "' is not an option";
    if (!best.empty()) text += "; did you mean '" + best + "'?";
    return text;
  }
  return std::string();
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
      const CLI::App* sub = command->empty() ? nullptr : commandNamed(app, *command);
      const std::string unknown = sub ? unknownOptionText(*args, *sub) : std::string();
      printErr(parseErrorText(unknown.empty() ? std::string(e.what()) : unknown, *command));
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
