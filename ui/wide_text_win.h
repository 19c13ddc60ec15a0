// Wide (UTF-16) text from the system as the program's code page 936 text.
#pragma once

#include <optional>
#include <string>

#include "core/bytes.h"

namespace vardelm::ui {

// The text in code page 936, or nullopt when it holds a character the code page cannot
// write (no best-fit look-alike, no "?"), or one written as the single byte 0x80 (€):
// the program's text rules take 0x80 for a lead byte, so a "\" after it would vanish.
std::optional<Text> codePage936FromWide(const std::wstring& wide);

}  // namespace vardelm::ui
