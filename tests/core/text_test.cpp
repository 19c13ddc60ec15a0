#include "core/text/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/split_text.h"

namespace vardelm {
namespace {

// The last separator of a path: in code page 936 text never the second byte of a
// double-byte character (乗 is 81 5C, 誠 D5 5C); in UTF-8 every byte counts alone, as
// pairing bytes would swallow the '/' after 中 (E4 B8 AD).
// The first place of the pattern whatever its alignment, its neighbours and the length
// of the data: against a plain search, over buffers of every length up to 80 with the
// pattern, parts of it and its first and last bytes planted at random.
TEST(FindBytes, FindsThePatternsFirstPlaceAsAPlainSearchDoes) {
  std::mt19937 rng(7);
  const std::vector<std::string> patterns = {"QPKJRNL2", "QQ", "Q", std::string("ab\0c", 4)};
  for (const std::string& pattern : patterns) {
    SCOPED_TRACE(pattern);
    for (int round = 0; round < 4000; ++round) {
      Bytes data(rng() % 81);
      for (uint8_t& b : data) b = static_cast<uint8_t>("QPKJRNL2ab\0cxy"[rng() % 14]);
      if (!data.empty() && rng() % 2) {
        const size_t at = rng() % data.size();
        for (size_t i = 0; i < pattern.size() && at + i < data.size(); ++i)
          data[at + i] = static_cast<uint8_t>(pattern[i]);
      }
      for (size_t from = 0; from <= std::min<size_t>(data.size(), 3); ++from) {
        const uint8_t* begin = data.data() + from;
        const uint8_t* end = data.data() + data.size();
        const uint8_t* plain =
            std::search(begin, end, pattern.begin(), pattern.end(),
                        [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
        ASSERT_EQ(findBytes(begin, end, pattern) - data.data(), plain - data.data());
      }
    }
  }
}

TEST(LastSeparator, CountsCharactersInCodePage936AndBytesOtherwise) {
  struct Case {
    const char* text;
    const char* separators;
    bool doubleByte;
    size_t at;
  };
  const size_t none = std::string_view::npos;
  const Case cases[] = {
      {"D:\\Games\\a.patch", "\\/", true, 8},
      {"\xD5\x5C.patch", "\\/", true, none},
      {"D:\\a\\\xD5\x5C", "\\/", true, 4},
      {"a/\x81\x5C\\b", "\\/", true, 4},
      {"D:a.patch", "/\\:", true, 1},
      {"\xD5\x5C.patch", "\\", false, 1},
      {"/opt/\xE4\xB8\xAD/vpatch", "/", false, 8},
      {"/opt/\xE4\xB8\xAD/vpatch", "/", true, 4},
      {"", "/", true, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lastSeparator(c.text, c.separators, c.doubleByte), c.at);
  }
}

struct SplitCase {
  const char* text;
  const char* delimiter;
  std::vector<Text> pieces;
};

// A delimiter at the very end opens no further piece, so "a|" gives one piece while "a||b" gives
// three, the middle one empty.
TEST(SplitText, PiecesBetweenDelimiters) {
  const SplitCase cases[] = {
      {"a|b", "|", {"a", "b"}},
      {"a||b", "|", {"a", "", "b"}},
      {"|a", "|", {"", "a"}},
      {"a|", "|", {"a"}},
      {"a|b|", "|", {"a", "b"}},
      {"|", "|", {""}},
      {"", "|", {}},
      {"x|1|2||", "|", {"x", "1", "2", ""}},
      {"l1\r\nl2\r\n", "\r\n", {"l1", "l2"}},
      {"a\rb\nc", "\r\n", {"a\rb\nc"}},
      // 亅 is 81 7C: its second byte is never a field separator.
      {"\x81\x7C|1", "|", {"\x81\x7C", "1"}},
      // Nor is the trail byte of a character the start of CR LF.
      {"\x81\r\nb", "\r\n", {"\x81\r\nb"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::splitText(c.text, c.delimiter), c.pieces) << "text: " << c.text;
  }
}

// Pieces past the limit are dropped, not joined to the last one: with 2, "a|b|c|d" gives a and b.
TEST(SplitText, TakesOnlyTheFirstPiecesWhenLimited) {
  EXPECT_EQ(test::splitText("a|b|c|d", "|", 2), (std::vector<Text>{"a", "b"}));
  EXPECT_EQ(test::splitText("a|b", "|", 5), (std::vector<Text>{"a", "b"}));
  EXPECT_EQ(test::splitText("a|b|", "|", 2), (std::vector<Text>{"a", "b"}));
  EXPECT_TRUE(test::splitText("a|b", "|", 0).empty());
}

// Reading stops where the number can no longer continue: "0x10" stops at x and gives 0, and "1e+"
// gives 1 because an exponent without digits is not taken.
TEST(TextToNumber, ReadsTheLeadingDecimalNumber) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"12.9", 12.9},
      {"-7.5", -7.5},
      {"   42", 42},
      {"42abc", 42},
      {"abc", 0},
      {"", 0},
      {"1e3", 1000},
      {"1E+2", 100},
      {"2d2", 200},
      {"3D-1", 0.3},
      {"0x10", 0},
      {"5.", 5},
      {".5", 0.5},
      {".", 0},
      {"+8", 8},
      {"\t\r\n 9", 9},
      {"1e", 1},
      {"1e+", 1},
      {"- 1", 0},
      {"inf", 0},
      {"nan", 0},
      {"1,000", 1},
      {"2147483648", 2147483648.0},
      {"\xA3\xB1\xA3\xB2", 12},           // full-width digits １２
      {"\xA1\xA1\xA3\xAD\xA3\xB3", -3},   // ideographic space, full-width minus, ３
      {"\xA3\xB1\xA3\xAE\xA3\xB5", 1.5},  // １．５
      {"\xA3\xB2\xA3\xE5\xA3\xB2", 200},  // ２ｅ２
      {"\xB0\xB2"
       "5",
       0},  // a Chinese character first: no number
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(textToNumber(c.text), c.value) << "text: " << c.text;
  }
}

TEST(TextToNumber, HugeExponentsOverflowToInfinity) {
  EXPECT_TRUE(std::isinf(textToNumber("1e999")));
  EXPECT_EQ(textToNumber("1e-999"), 0.0);
}

// Truncation goes toward zero before the low bits are taken: 4294967301 is 2^32 + 5 and gives 5,
// while 2^31 sets only the sign bit and gives the smallest int32_t.
TEST(TruncateToInt32, KeepsTheLow32BitsOfTheTruncation) {
  const struct {
    double x;
    int32_t value;
  } cases[] = {
      {12.9, 12},
      {-7.5, -7},
      {2147483648.0, std::numeric_limits<int32_t>::min()},
      {4294967296.0 + 5, 5},
      {-1.0, -1},
      {9.2233720368547758e18, 0},   // 2^63: outside the 64-bit range
      {-9.2233720368547758e18, 0},  // -2^63 is inside; its low 32 bits are 0
      {std::numeric_limits<double>::infinity(), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {std::nan(""), 0},
      {1e300, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(truncateToInt32(c.x), c.value) << "x: " << c.x;
}

}  // namespace
}  // namespace vardelm
