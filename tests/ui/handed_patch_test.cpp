// Wide paths from the system as the program's code page 936 text.
#include <gtest/gtest.h>

#include "ui/handed_patch_win.h"

namespace vardelm::ui {
namespace {

TEST(HandedPatchFromWide, ConvertsExactlyOrRefuses) {
  struct Case {
    const wchar_t* wide;
    std::optional<Text> text;
  };
  const Case cases[] = {
      {L"", Text()},
      {L"D:\\\x4E0B\x8F7D\\\x65B0.patch", Text("D:\\下载\\新.patch")},  // 下载, 新
      {L"\x4E57", Text("\x81\x5C")},     // 乗: its trail byte is "\"
      {L"a\xD55C.patch", std::nullopt},  // Korean: no such character in code page 936
      {L"\x00DF", std::nullopt},         // ß: no best-fit "s" or "?"
      {L"\x20AC", std::nullopt},         // €: the single byte 0x80
      {L"a\xD800", std::nullopt},        // half a surrogate pair
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.wide)));
    const HandedPatch handed = handedPatchFromWide(c.wide);
    EXPECT_EQ(handed.unwritable, !c.text.has_value());
    EXPECT_EQ(handed.path, c.text.value_or(Text()));
  }
}

// The Open dialog's buffer holds MAX_PATH characters, its end included.
TEST(HandedPatchFromWide, APathTooLongForTheOpenDialogIsRefused) {
  const std::wstring folder = L"C:\\" + std::wstring(24, L'f') + L"\\";  // 28 characters
  const std::wstring fits = folder + std::wstring(MAX_PATH - 1 - folder.size(), L'n');
  EXPECT_FALSE(handedPatchFromWide(fits).unwritable);
  EXPECT_EQ(handedPatchFromWide(fits).path.size(), fits.size());
  EXPECT_TRUE(handedPatchFromWide(fits + L"n").unwritable);
  EXPECT_TRUE(handedPatchFromWide(folder + std::wstring(240, L'n')).unwritable);
}

}  // namespace
}  // namespace vardelm::ui
