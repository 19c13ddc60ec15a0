// Where an unpacked patch's members go: a file under the chosen folder for each entry,
// named after the entry where the name can be a file's, on every system alike (so a
// folder unpacked on Linux can be copied to Windows). Entry names are outside input: a
// name that would lead out of the folder is refused, never mended.
#pragma once

#include <string>
#include <vector>

#include "core/text/bytes.h"

namespace vardelm {

// Why an entry's name cannot be a file under the folder.
enum class MemberPathFault {
  None,
  Empty,   // no name at all
  Root,    // begins with "\" or "/": the root of a drive, or a server's share
  Drive,   // begins with a drive, "C:"
  Stream,  // holds ":", which names a stream of a file on Windows
  Parent,  // a part between separators is "..", or dots (and spaces) Windows takes as it
  Device,  // a part is a device on Windows: CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$,
           // CONOUT$, with or without an extension
};

MemberPathFault memberPathFault(const Text& name);

// The files for these names, in order: code page 936 paths relative to the folder, "/"
// between folders. A name's path is the name with "\" as "/", except that a byte Windows
// refuses in a file name (a control byte, < > " ? * |) becomes "_", an empty part
// becomes "_", and a part ending in "." or " " (which Windows drops) gets a "_" after it.
// No two paths are one file on a system blind to case (ASCII, full-width Latin, Greek,
// Cyrillic and Roman numerals folded), and none is one of reserved or a folder of another:
// a later one gets "~2", "~3"... before its extension (on a folder, after its name).
// Every name must have no MemberPathFault.
std::vector<Text> memberFilePaths(const std::vector<Text>& names,
                                  const std::vector<Text>& reserved);

// The path as a case-blind system sees it, for comparing two paths.
Text foldedPath(const Text& path);

}  // namespace vardelm
