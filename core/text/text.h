// Where a text ends, and the manifest's numbers read as the fields hold them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text/bytes.h"

namespace vardelm {

// How many of raw's bytes a text keeps: up to the first 0x00 or 0x1A, or a lead byte
// followed by 0x00, that is not the second byte of a double-byte character.
size_t textLength(std::string_view raw);

// Where the last byte of text that is one of separators lies, npos when none is. With
// doubleByte (code page 936 text) the search goes character by character, so the second
// byte of a double-byte character (誠 is D5 5C) never counts; without it (UTF-8, whose
// bytes past a character's first are never ASCII) byte by byte.
size_t lastSeparator(std::string_view text, std::string_view separators, bool doubleByte);

// The decimal number at the start of the text after full-width forms are folded to
// ASCII: white space, a sign, digits with an optional point, an optional exponent
// (e, E, d or D). 0 when the text does not start with one.
double textToNumber(const Text& text);

// x truncated toward zero to 64 bits, of which the low 32 are kept; 0 when x is not
// finite or lies outside the 64-bit range.
int32_t truncateToInt32(double x);

}  // namespace vardelm
