// Paths that arrive as UTF-8 text (lines of a list file) in the form this platform's
// file calls take. Backends: utf8_path_posix.cpp, utf8_path_win.cpp.
#pragma once

#include <optional>
#include <string>

namespace vardelm::cli {

// nullopt when the text is not UTF-8 or the platform cannot spell the path.
std::optional<std::string> localPathFromUtf8(const std::string& utf8);

}  // namespace vardelm::cli
