/*
 * Handles code page 936 text without taking the second byte of a double-byte character for ASCII.
 * It finds a text's end and its last separator, and reads numbers in three steps: fold full-width
 * forms, copy what the grammar admits, convert the copy.
 */
#include "core/text/text.h"

#include <cmath>
#include <cstdlib>

namespace vardelm {

namespace {

// Full-width forms of code page 936 become their ASCII counterparts; other
// double-byte characters are kept whole so their trail bytes are never read as ASCII.
Text foldFullWidth(const Text& text) {
  Text out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (!isLeadByte(b)) {
      out.push_back(text[i++]);
      continue;
    }
    // A lead byte at the very end has no partner and is kept as it stands.
    if (i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    const auto t = static_cast<uint8_t>(text[i + 1]);
    // A lead byte followed by zero ends the text here as in textLength, and neither byte is kept.
    if (t == 0x00) break;
    if (b == 0xA1 && t == 0xA1) {
      out.push_back(' ');
    } else if (b == 0xA1 && t == 0xAB) {
      out.push_back('~');
    } else if (b == 0xA1 && (t == 0xEE || t == 0xEF)) {
      out.push_back('*');
    } else if (b == 0xA3 && t >= 0xA1 && t <= 0xFE) {
      // The full-width digit one is A3 B1, and 0xB1 - 0x80 = 0x31, which is '1'.
      out.push_back(static_cast<char>(t - 0x80));
    } else {
      out.push_back(text[i]);
      out.push_back(text[i + 1]);
    }
    i += 2;
  }
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

size_t lastSeparator(std::string_view text, std::string_view separators, bool doubleByte) {
  size_t last = std::string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    // Steps over the second byte as well; after a lead byte at the very end, i passes the size and
    // the loop stops.
    if (doubleByte && isLeadByte(static_cast<uint8_t>(text[i])))
      ++i;
    else if (separators.find(text[i]) != std::string_view::npos)
      last = i;
  }
  return last;
}

double textToNumber(const Text& text) {
  const Text s = foldFullWidth(text);
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  // Copy only what the grammar admits, so the conversion below never sees a hex
  // prefix, "inf" or "nan".
  Text number;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) number.push_back(s[i++]);
  size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) number.push_back(s[i++]), ++digits;
  if (i < s.size() && s[i] == '.') {
    number.push_back(s[i++]);
    while (i < s.size() && isDigit(s[i])) number.push_back(s[i++]), ++digits;
  }
  // Digits on either side of the point count, so "5." and ".5" are numbers while "-" and "." are
  // not.
  if (digits == 0) return 0.0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
    size_t j = i + 1;
    // strtod knows no 'd' exponent, so each marker is written as 'e': "1.5D3" becomes "1.5e3",
    // 1500.
    Text exponent = "e";
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) exponent.push_back(s[j++]);
    // A marker without digits is left out: "2e+" reads as 2.
    if (j < s.size() && isDigit(s[j])) {
      while (j < s.size() && isDigit(s[j])) exponent.push_back(s[j++]);
      number += exponent;
    }
  }
  // The process never leaves the "C" locale, so the point is always ".".
  return std::strtod(number.c_str(), nullptr);
}

int32_t truncateToInt32(double x) {
  constexpr double kTwo63 = 9223372036854775808.0;
  // Tested before the cast, which is undefined out of range. -2^63 itself fits in 64 bits and
  // passes, 2^63 does not.
  if (!std::isfinite(x) || x >= kTwo63 || x < -kTwo63) return 0;
  const auto wide = static_cast<int64_t>(x);
  // Keeping the low 32 bits wraps: 4294967301 (2^32 + 5) gives 5.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
}

size_t textLength(std::string_view raw) {
  const auto* p = reinterpret_cast<const uint8_t*>(raw.data());
  const size_t n = raw.size();
  size_t i = 0;
  while (i < n) {
    if (p[i] == 0x00 || p[i] == 0x1A) return i;
    // A pair is passed as one, so 0x1A as a second byte does not end the text.
    if (isLeadByte(p[i]) && i + 1 < n) {
      if (p[i + 1] == 0x00) return i;
      i += 2;
    } else {
      i += 1;
    }
  }
  return n;
}

}  // namespace vardelm
