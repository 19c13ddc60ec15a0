// The one place narrow texts become the UTF-16 the system's wide calls take, and back.
// Every conversion is strict: a byte sequence the code page does not define, a character
// it lacks, or a best-fit stand-in is a failure (nullopt), never a silently changed text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vardelm {

enum class CodePage : unsigned {
  // The program's own texts: captions, messages, paths, Config.ini.
  cp936 = 936,
  // Terminals' and list files' text, JSON.
  utf8 = 65001,
  // No ANSI code page here: the program never converts through it, so it reads the same
  // whatever language the system uses for programs that are not Unicode.
};

std::optional<std::wstring> toWide(CodePage codePage, std::string_view text);
std::optional<std::string> fromWide(CodePage codePage, std::wstring_view text);

inline std::optional<std::wstring> cp936ToWide(std::string_view text) {
  return toWide(CodePage::cp936, text);
}
inline std::optional<std::string> wideToCp936(std::wstring_view text) {
  return fromWide(CodePage::cp936, text);
}
// For display only: bytes code page 936 does not define become the system's stand-in
// character instead of failing, so a message is still shown.
std::wstring cp936ToWideLossy(std::string_view text);

// A path the system gave as UTF-16, as the program's code page 936 text. Besides what
// wideToCp936 refuses, a result holding the byte 0x80 is refused: the system's table
// writes the euro sign as that one byte, which the program's text rules read as a lead
// byte, so a following separator would vanish into it.
std::optional<std::string> widePathToCp936(std::wstring_view path);

inline std::optional<std::wstring> utf8ToWide(std::string_view text) {
  return toWide(CodePage::utf8, text);
}
inline std::optional<std::string> wideToUtf8(std::wstring_view text) {
  return fromWide(CodePage::utf8, text);
}

}  // namespace vardelm
