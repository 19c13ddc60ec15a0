// The folder that holds the program and its Config.ini.
#pragma once

#include "core/platform/file_system.h"
#include "core/text/bytes.h"

namespace vardelm {

// The program's own folder, without a trailing separator (C: for a program in the root of
// drive C). Worked out once, on the first call. On Windows a code page 936 text;
// natively the file system's own bytes. Empty when the program's path cannot be used
// (platformProgramPath): the callers refuse to work rather than look elsewhere.
const Text& programDirectory();

// programDirectory() followed by "\Config.ini" ("/Config.ini" natively).
Text configFilePath();

// The folder part of a program path: everything before the last separator, found
// character by character so the second byte of a double-byte character never counts
// when doubleByte is set. Empty when there is no separator.
Text folderOfPath(const Text& path, char separator, bool doubleByte);

// How a platform's paths say they are absolute: natively a leading "/"; on Windows a
// drive and a separator (D:\), or two separators (\\server\share, \\?\).
enum class PathStyle { Posix, Windows };
extern const PathStyle kPlatformPathStyle;

// A directory path resolved against folder when it is relative, never against the
// process's current directory (which the window's Open dialog moves). An absolute one,
// and an empty one (which names no folder), come back unchanged. On Windows a path
// rooted without a drive (\games) takes folder's drive (or share); one with a drive but
// no separator (E:games) takes folder itself when it is on that drive, else the root of
// its own drive.
PlatformPath resolveAgainstFolder(const PlatformPath& directory, const PlatformPath& folder,
                                  PathStyle style = kPlatformPathStyle);

}  // namespace vardelm
