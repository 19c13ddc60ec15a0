// Options that more than one command takes.
#pragma once

#include <string>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace vardelm::cli {

// --dir GAME_DIR. An empty value is a usage error: a script whose variable came out empty
// must not reach some other folder (the current one, or the remembered one).
CLI::Option* addDirOption(CLI::App& command, std::string& dir, const std::string& description);

}  // namespace vardelm::cli
