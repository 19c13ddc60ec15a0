// Text operations the manifest needs, double-byte aware in code page 936.
#pragma once

#include <cstdint>
#include <vector>

#include "core/bytes.h"

namespace vardelm {

// The pieces between occurrences of delimiter. A delimiter never matches starting at
// the second byte of a double-byte character. The empty text gives no pieces; a
// trailing empty piece is dropped, an inner or leading one kept. At most maxPieces are
// taken, the first ones, so a caller that needs a few lines of a huge text pays for those.
std::vector<Text> splitText(const Text& text, const Text& delimiter,
                            size_t maxPieces = static_cast<size_t>(-1));

// The decimal number at the start of the text after full-width forms are folded to
// ASCII: white space, a sign, digits with an optional point, an optional exponent
// (e, E, d or D). 0 when the text does not start with one.
double textToNumber(const Text& text);

// x truncated toward zero to 64 bits, of which the low 32 are kept; 0 when x is not
// finite or lies outside the 64-bit range.
int32_t truncateToInt32(double x);

}  // namespace vardelm
