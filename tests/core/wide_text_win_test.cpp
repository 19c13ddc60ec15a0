#include "core/text/wide_text_win.h"

#include <gtest/gtest.h>

namespace vardelm {
namespace {

struct RoundTrip {
  const char* what;
  CodePage codePage;
  std::string narrow;
  std::wstring wide;
};

TEST(WideText, ValidTextsConvertBothWaysExactly) {
  const RoundTrip cases[] = {
      {"empty", CodePage::cp936, "", L""},
      {"ASCII", CodePage::cp936, "Config.ini", L"Config.ini"},
      // Narrow literals are compiled as code page 936.
      {"double-byte", CodePage::cp936, "安装完成", L"\u5B89\u88C5\u5B8C\u6210"},
      {"0x7C as a second byte", CodePage::cp936, "\x81\x7C", L"\u4E85"},
      {"a zero byte inside", CodePage::cp936, std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      {"UTF-8", CodePage::utf8, u8"村庄 é", L"\u6751\u5E84 \u00E9"},
      {"UTF-8 beyond the BMP", CodePage::utf8, u8"\U0001F600", L"\xD83D\xDE00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(toWide(c.codePage, c.narrow), c.wide);
    EXPECT_EQ(fromWide(c.codePage, c.wide), c.narrow);
  }
}

TEST(WideText, BytesTheCodePageDoesNotDefineFail) {
  const struct {
    const char* what;
    CodePage codePage;
    std::string narrow;
  } cases[] = {
      {"cut lead byte", CodePage::cp936, "ab\xB4"},
      {"lead byte before a space", CodePage::cp936, "\x81\x20"},
      {"0xFF", CodePage::cp936, "a\xFF"},
      {"cut UTF-8 sequence", CodePage::utf8, "a\xC3"},
      {"overlong UTF-8", CodePage::utf8, "\xC0\xAF"},
      {"UTF-8 surrogate", CodePage::utf8, "\xED\xA0\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(toWide(c.codePage, c.narrow), std::nullopt);
  }
}

TEST(WideText, CharactersTheCodePageLacksFailInsteadOfBeingReplaced) {
  const struct {
    const char* what;
    CodePage codePage;
    std::wstring wide;
  } cases[] = {
      {"Thai", CodePage::cp936, L"a\u0E01"},
      {"beyond the BMP", CodePage::cp936, L"\xD83D\xDE00"},
      // The system would write '?' here and say so only through the used-default flag.
      {"a question mark is not a stand-in", CodePage::cp936, L"?\u0E01"},
      {"lone surrogate to UTF-8", CodePage::utf8, L"a\xD800"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fromWide(c.codePage, c.wide), std::nullopt);
  }
}

// Paths the system gives: code page 936 text or nothing. The euro sign has a byte of
// its own in the system's table (0x80), which the program's text rules would read as a
// lead byte swallowing the next character, here the separator.
TEST(WideText, PathsAreCodePage936WithoutTheByte0x80) {
  EXPECT_EQ(wideToCp936(L"\u20AC"), "\x80");
  EXPECT_EQ(widePathToCp936(L"D:\\\u6E38\u620F\\\u4ED9\u5251"), "D:\\游戏\\仙剑");
  EXPECT_EQ(widePathToCp936(L"D:\\\u4EF7\u683C\u20AC\\x"), std::nullopt);
  EXPECT_EQ(widePathToCp936(L"D:\\\u0E44\u0E17\u0E22"), std::nullopt);
  EXPECT_EQ(widePathToCp936(L""), "");
}

TEST(WideText, DisplayTextsShowEvenWhenNotCodePage936) {
  EXPECT_EQ(cp936ToWideLossy("安装"), L"\u5B89\u88C5");
  const std::wstring shown = cp936ToWideLossy("ab\xFF");
  EXPECT_EQ(shown.substr(0, 2), L"ab");
  EXPECT_GT(shown.size(), 2u) << "the undefined byte shows as a stand-in";
}

}  // namespace
}  // namespace vardelm
