#include "cli/utf8_path.h"

namespace vardelm::cli {

// File names here are the bytes the user typed, UTF-8 on the systems vpatch runs on.
std::optional<std::string> localPathFromUtf8(const std::string& utf8) { return utf8; }

}  // namespace vardelm::cli
