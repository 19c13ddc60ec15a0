// The folder that holds the program and its Config.ini, and the operations on that file.
#pragma once

#include <optional>
#include <string>

#include "core/bytes.h"

namespace vardelm {

// The program's own folder, without a trailing separator (C: for a program in the root of
// drive C). Worked out once, on the first call. On Windows a code page 936 text;
// natively the file system's own bytes. Empty when the program's path cannot be used
// (platformProgramPath): the callers refuse to work rather than look elsewhere.
const Text& programDirectory();

// programDirectory() followed by "\Config.ini" ("/Config.ini" natively).
Text configFilePath();

// The remembered directory (key 安装目录 of section 目录 in Config.ini); empty when the
// file, the section or the key is missing or the value is empty.
Text loadSavedDirectory();

// Remembers the directory in Config.ini, creating the file, section or key as needed.
// A failed save is not reported: the held directory stays in use for this run.
void saveDirectory(const Text& directory);

// Asks the user for a folder ("请选择Vardelm的安装目录"); its path, or empty when the user
// cancels or picks an item that has no file-system path. Natively there is no browser
// and the answer is always empty.
Text browseForDirectory();

// A directory text as a path the platform's file functions take: unchanged on Windows,
// converted to UTF-8 natively. nullopt when the text is not code page 936.
std::optional<std::string> directoryAsPath(const Text& directory);

}  // namespace vardelm
