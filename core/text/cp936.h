// Conversion between code page 936 texts and UTF-8, for terminals and JSON.
// Backends: cp936_posix.cpp (iconv), cp936_win.cpp (the system's code page tables).
#pragma once

#include <optional>
#include <string>

#include "core/text/bytes.h"

namespace vardelm {

// nullopt when the bytes are not valid code page 936.
std::optional<std::string> cp936ToUtf8(const Text& text);
// nullopt when the text is not UTF-8 or holds a character code page 936 lacks.
std::optional<Text> utf8ToCp936(const std::string& utf8);

// For display: invalid bytes become U+FFFD instead of failing.
std::string cp936ToUtf8Lossy(const Text& text);

}  // namespace vardelm
