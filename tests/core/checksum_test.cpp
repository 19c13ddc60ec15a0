#include "core/format/checksum.h"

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

TEST(Checksum, Avx2GivesTheSseBytes) {
  if (!processorRuns(ChecksumCode::Avx2)) GTEST_SKIP() << "this processor has no AVX2";
  // Lengths across XXH3's short, medium and long forms, and across its 1 KiB blocks and
  // its 256-byte internal buffer when streamed.
  std::string data(3 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 2654435761u >> 13);
  for (size_t length : {size_t{0}, size_t{17}, size_t{240}, size_t{241}, size_t{1024}, size_t{1025},
                        size_t{65536 + 3}, data.size()}) {
    for (size_t piece : {size_t{1}, size_t{255}, size_t{1 << 20}}) {
      if (piece == 1 && length > 65536) continue;
      Checksum sse(ChecksumCode::Sse2);
      Checksum avx2(ChecksumCode::Avx2);
      for (size_t at = 0; at < length; at += piece) {
        sse.update(data.data() + at, std::min(piece, length - at));
        avx2.update(data.data() + at, std::min(piece, length - at));
      }
      EXPECT_EQ(hex(avx2.finish()), hex(sse.finish())) << length << " in pieces of " << piece;
      // checksumOf takes the AVX2 code here, in one call.
      EXPECT_EQ(hex(checksumOf(data.data(), length)), hex(sse.finish())) << length;
    }
  }
}

}  // namespace
}  // namespace vardelm
