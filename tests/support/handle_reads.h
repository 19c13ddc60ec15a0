// Reads on a FileHandle that only the tests make: the product reads texts from the
// manifest and names from records, never through the handle's cursor, and moves the
// cursor with seekTo alone.
#pragma once

#include <cstdint>

#include "core/platform/file_handle.h"
#include "core/text/bytes.h"

namespace vardelm::test {

// Up to n bytes at the handle's position read as a text: it ends before a 0x00 or 0x1A
// byte (left unread) or before a lead byte followed by 0x00 (consumed); the second byte
// of a double-byte character never ends it (textLength's rule).
Text readText(FileHandle& handle, int32_t n);

inline void skipForward(FileHandle& handle, int64_t n) { handle.seekTo(handle.position() + n); }

// False when the file's size cannot be had; the position is then unchanged.
bool seekToEnd(FileHandle& handle);

}  // namespace vardelm::test
