// The folder that holds the program and its Config.ini.
#pragma once

#include "core/bytes.h"

namespace vardelm {

// The program's own folder, without a trailing separator (C: for a program in the root of
// drive C). Worked out once, on the first call. On Windows a code page 936 text;
// natively the file system's own bytes.
const Text& programDirectory();

// programDirectory() followed by "\Config.ini" ("/Config.ini" natively).
Text configFilePath();

// The folder part of a program path: everything before the last separator, found
// character by character so the second byte of a double-byte character never counts
// when doubleByte is set. Empty when there is no separator.
Text folderOfPath(const Text& path, char separator, bool doubleByte);

}  // namespace vardelm
