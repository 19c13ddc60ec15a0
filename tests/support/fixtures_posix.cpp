#include "tests/support/fixtures.h"

namespace vardelm::test {

// Paths are the file system's own bytes here.
std::filesystem::path textPath(const std::string& text) { return text; }
Text pathText(const std::filesystem::path& path) { return path.string(); }

}  // namespace vardelm::test
