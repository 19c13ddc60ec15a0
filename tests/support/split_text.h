// Splitting a manifest into lines and fields the plain way, double-byte aware in code
// page 936: the rules the patch reader's one-pass parser is held to, for the tests and
// the manifest benchmark.
#pragma once

#include <cstddef>
#include <vector>

#include "core/text/bytes.h"

namespace vardelm::test {

// The pieces between occurrences of delimiter. A delimiter never matches starting at
// the second byte of a double-byte character. The empty text gives no pieces; a
// trailing empty piece is dropped, an inner or leading one kept. At most maxPieces are
// taken, the first ones, so a caller that needs a few lines of a huge text pays for those.
std::vector<Text> splitText(const Text& text, const Text& delimiter,
                            size_t maxPieces = static_cast<size_t>(-1));

}  // namespace vardelm::test
