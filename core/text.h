// The manifest's numbers, read as the fields hold them.
#pragma once

#include <cstdint>

#include "core/bytes.h"

namespace vardelm {

// The decimal number at the start of the text after full-width forms are folded to
// ASCII: white space, a sign, digits with an optional point, an optional exponent
// (e, E, d or D). 0 when the text does not start with one.
double textToNumber(const Text& text);

// x truncated toward zero to 64 bits, of which the low 32 are kept; 0 when x is not
// finite or lies outside the 64-bit range.
int32_t truncateToInt32(double x);

}  // namespace vardelm
