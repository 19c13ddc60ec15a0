// 使用说明.txt, the players' guide, as the build makes it for the zip: it quotes every
// text the programs show, and Notepad shows it right on any Windows.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/install/install_outcome.h"
#include "core/text/cp936.h"

namespace vardelm {
namespace {

std::string guide() {
  std::ifstream in(std::filesystem::u8path(u8"" VARDELM_GUIDE_COPY), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Well-formed UTF-8: each sequence of the right length, no overlong forms, no surrogates.
bool isUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t n = b < 0x80           ? 1
                     : (b >> 5) == 0x6  ? 2
                     : (b >> 4) == 0xE  ? 3
                     : (b >> 3) == 0x1E ? 4
                                        : 0;
    if (n == 0 || i + n > text.size()) return false;
    uint32_t c = n == 1 ? b : b & (0x7Fu >> n);
    for (size_t k = 1; k < n; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      if ((t >> 6) != 0x2) return false;
      c = (c << 6) | (t & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// The texts table is the check's list: a text added to it must be explained to players.
TEST(PlayersGuide, QuotesEveryTextTheProgramsShow) {
  const std::string text = guide();
  ASSERT_FALSE(text.empty()) << u8"" VARDELM_GUIDE_COPY;
  for (const char* shown : texts::kAll) {
    const std::optional<std::string> utf8 = cp936ToUtf8(shown);
    ASSERT_TRUE(utf8) << "not code page 936: " << shown;
    EXPECT_NE(text.find(*utf8), std::string::npos) << "the guide does not quote " << *utf8;
  }
}

// Notepad takes a file without a BOM for the system's code page (garbage on a Chinese
// system for UTF-8), and before Windows 10 1809 it shows LF-only lines as one line.
TEST(PlayersGuide, IsUtf8WithABomAndCrLfLines) {
  const std::string text = guide();
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_TRUE(isUtf8(text));
  for (size_t i = 0; i < text.size(); ++i) {
    const bool bareLf = text[i] == '\n' && (i == 0 || text[i - 1] != '\r');
    const bool bareCr = text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n');
    ASSERT_FALSE(bareLf || bareCr) << "a line end that is not CR LF at byte " << i;
  }
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_NE(text.find(u8"版本 " VARDELM_VERSION "\r\n"), std::string::npos);
  EXPECT_EQ(text.find('@'), std::string::npos) << "a placeholder left unfilled";
}

}  // namespace
}  // namespace vardelm
