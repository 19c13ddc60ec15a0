// Options that more than one command takes.
#pragma once

#include <optional>
#include <string>

namespace CLI {
class App;
class Option;
class Validator;
}  // namespace CLI

namespace vardelm {
class RememberedDirectory;
}  // namespace vardelm

namespace vardelm::cli {

// --dir GAME_DIR. An empty value is a usage error: a script whose variable came out empty
// must not reach some other folder (the current one, or the remembered one).
CLI::Option* addDirOption(CLI::App& command, std::string& dir, const std::string& description);

// Refuses "-" as the name of any file vpatch reads or writes (a patch, a backup, a list,
// the installer, an output): it reads and writes only files, never standard input or
// output (pack, bundle and backup read their output back before keeping it, inspect,
// install and restore read by position), and a file really named "-" is "./-".
const CLI::Validator& fileNotStream();

// The game directory of the commands that work on one (install, repair, list, backup,
// restore): --dir for this run only (a relative one from the current folder, as any
// argument), else the one the window remembers in Config.ini beside this program (a
// relative one from this program's folder; reading it changes no setting). nullopt, with
// the reason printed for that command, when neither gives one.
std::optional<std::string> gameDirectory(const char* command, const std::string& dirOption,
                                         const RememberedDirectory& remembered);

}  // namespace vardelm::cli
