#include "core/checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace vardelm {
namespace {

std::string hex(const ChecksumBytes& bytes) {
  std::string s;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    s += two;
  }
  return s;
}

TEST(Checksum, IsXxh3Of128BitsInCanonicalForm) {
  // xxHash's published value for no input: the layouts that store it stay readable.
  EXPECT_EQ(hex(checksumOf("", 0)), "99aa06d3014798d86001c324468d497f");
}

TEST(Checksum, StreamedEqualsWhole) {
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 7);
  const ChecksumBytes whole = checksumOf(data.data(), data.size());
  for (size_t piece : {size_t{1}, size_t{63}, size_t{4096}, size_t{65537}}) {
    Checksum streamed;
    for (size_t at = 0; at < data.size(); at += piece)
      streamed.update(data.data() + at, std::min(piece, data.size() - at));
    EXPECT_EQ(streamed.finish(), whole) << piece;
  }
  data[5000] ^= 1;
  EXPECT_NE(checksumOf(data.data(), data.size()), whole);
}

}  // namespace
}  // namespace vardelm
