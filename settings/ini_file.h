// Profile (INI) text in the layout the Windows profile functions read and write, for
// platforms that lack them. Bytes are code page 936: a byte 0x80-0xFF and the next one
// are one character, so a ']' or a letter at a second byte is never taken as such.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/bytes.h"

namespace vardelm {

// The value of key in the first section named section, as GetPrivateProfileStringA
// gives it into a buffer of bufferSize bytes: surrounding matching quotes dropped, cut
// to bufferSize - 1 bytes. Empty when the section or the key is missing, or the key's
// line has no '='. Names match without regard to ASCII case.
Text readProfileValue(std::string_view content, const Text& section, const Text& key,
                      size_t bufferSize);

// The whole file after setting key in section to value (leading white space of the
// value dropped), as WritePrivateProfileStringA rewrites it: CR LF line ends, no spaces
// around '=', blank lines dropped, every other line kept, a missing key added at the
// end of its section and a missing section at the end of the file. nullopt when the
// key already holds that value: the file is then left as it is.
std::optional<std::string> writeProfileValue(std::string_view content, const Text& section,
                                             const Text& key, const Text& value);

}  // namespace vardelm
