// Texts and byte buffers as the system passes them around.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vardelm {

// A code page 936 byte string. A byte 0x80-0xFF and the byte after it form one
// double-byte character. Compared byte for byte.
using Text = std::string;

// A counted run of bytes, zero bytes included.
using Bytes = std::vector<uint8_t>;

// Bytes held elsewhere, read in place: a part of a buffer or a record.
struct ByteView {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

inline bool isLeadByte(uint8_t b) { return b >= 0x80; }

inline int32_t loadInt32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}

inline void storeInt32(uint8_t* p, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline int64_t loadInt64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
  return static_cast<int64_t>(v);
}

inline void storeInt64(uint8_t* p, int64_t value) {
  const auto v = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Where pattern (not empty) first occurs in [begin, end), or end. At memchr's pace for a
// pattern whose first byte is rare in the data.
inline const uint8_t* findBytes(const uint8_t* begin, const uint8_t* end,
                                std::string_view pattern) {
  const auto first = static_cast<uint8_t>(pattern[0]);
  const size_t n = pattern.size();
  for (const uint8_t* p = begin; end - p >= static_cast<std::ptrdiff_t>(n); ++p) {
    p = static_cast<const uint8_t*>(std::memchr(p, first, static_cast<size_t>(end - p) - n + 1));
    if (!p) break;
    if (std::memcmp(p, pattern.data(), n) == 0) return p;
  }
  return end;
}

}  // namespace vardelm
