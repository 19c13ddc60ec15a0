#include "core/format/archive_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace vardelm {
namespace {

struct FieldCase {
  RecordField field;
  std::array<uint8_t, kRecordFieldSize> bytes;
};

// The data offset is unsigned (an offset past 2 GiB is no negative number), the values
// signed; each little-endian, in the order offset, A, B.
TEST(RecordField, EncodesAndDecodesTheTwelveBytes) {
  const FieldCase cases[] = {
      {{0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{0x01020304u, 0x05060708, 0x090A0B0C}, {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9}},
      {{0xFFFFFFF0u, -1, INT32_MIN},
       {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80}},
      {{0x80000000u, INT32_MAX, -2},
       {0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0xFE, 0xFF, 0xFF, 0xFF}},
  };
  for (const FieldCase& c : cases) {
    EXPECT_EQ(encodeRecordField(c.field), c.bytes) << c.field.dataOffset;
    const RecordField back = decodeRecordField(c.bytes.data());
    EXPECT_EQ(back.dataOffset, c.field.dataOffset);
    EXPECT_EQ(back.valueA, c.field.valueA);
    EXPECT_EQ(back.valueB, c.field.valueB);
  }
}

}  // namespace
}  // namespace vardelm
