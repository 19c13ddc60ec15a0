#include <sys/stat.h>

#include "tests/support/fixtures.h"

namespace vardelm::test {

// Paths are the file system's own bytes here.
std::filesystem::path textPath(const std::string& text) { return text; }
Text pathText(const std::filesystem::path& path) { return path.string(); }

bool makeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0666) == 0; }
const char kNullDevice[] = "/dev/null";

}  // namespace vardelm::test
