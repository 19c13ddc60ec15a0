#include "core/format/archive_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fault_fs.h"
#include "tests/support/fixtures.h"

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

ByteView viewOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The mark counts only where the field takes part in it, with up to 7 bytes on either
// side; none of a side may be held (a trailer past the archive's end).
TEST(FieldMakesMark, FindsTheMarkTheFieldSpellsWithItsNeighbours) {
  const struct {
    const char* what;
    std::string nameEnd, field, trailer;
    bool mark;
  } cases[] = {
      {"none", "abcdefg", "0123456789ab", "hijklmn", false},
      {"in the field", "abcdefg", "xxQPKJRNL2xx", "hijklmn", true},
      {"from the name's last byte", "abcdefQ", "PKJRNL2xxxxx", "hijklmn", true},
      {"from the name's 7th last byte", "QPKJRNL", "2xxxxxxxxxxx", "hijklmn", true},
      {"into the trailer's first byte", "abcdefg", "xxxxxQPKJRNL", "2ijklmn", true},
      {"into the trailer's 7th byte", "abcdefg", "xxxxxxxxxxxQ", "PKJRNL2", true},
      {"past the 7 bytes of the name", "QPKJRNLx", "2xxxxxxxxxxx", "", false},
      {"wholly in the name", "xQPKJRNL2", "xxxxxxxxxxxx", "", false},
      {"wholly in the trailer", "", "xxxxxxxxxxxx", "QPKJRNL2", false},
      {"the trailer cut short", "abcdefg", "xxxxxxxxxQPK", "JRN", false},
      {"the trailer cut after it", "abcdefg", "xxxxxxxxxQPK", "JRNL2", true},
      {"no trailer held", "abcdefg", "xxxxxxxxxQPK", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fieldMakesMark(viewOf(c.nameEnd), viewOf(c.field), viewOf(c.trailer)), c.mark);
  }
}

// Each record comes with its trailer's first 7 bytes, but where the archive ends inside
// them: the last record then has what the file holds of them.
TEST(RecordScan, GivesEachRecordWithItsTrailersFirstBytesTheArchiveHolds) {
  std::vector<test::TestRecord> records;
  for (int k = 0; k < 5000; ++k) records.push_back({"r" + std::to_string(k), k, k, k});
  const Bytes whole = test::archiveBytes(records, {});
  for (const int64_t cut : {int64_t{0}, int64_t{3}, kMarkReach, kRecordSize - kRecordHead}) {
    SCOPED_TRACE(cut);
    const int64_t length = recordOffset(4999) + kRecordHead + cut;
    test::MemoryFileSystem fs;
    fs.put("Data.qpk", Bytes(whole.begin(), whole.begin() + length));
    FileHandle archive = openFile("Data.qpk", OpenMode::ReadOnly, fs);
    RecordScan scan(archive, 5000, length);
    int k = 0;
    for (; const uint8_t* record = scan.next(); ++k) {
      ASSERT_EQ(scan.index(), k);
      const int64_t held = k < 4999 ? kRecordLook : std::min(kRecordHead + cut, kRecordLook);
      ASSERT_EQ(scan.held(), held) << k;
      const auto at = static_cast<size_t>(recordOffset(k));
      ASSERT_TRUE(
          std::equal(record, record + held, whole.begin() + static_cast<std::ptrdiff_t>(at)))
          << k;
    }
    EXPECT_EQ(k, 5000);
    EXPECT_FALSE(scan.failed());
  }
}

}  // namespace
}  // namespace vardelm
