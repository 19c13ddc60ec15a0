/*
 * Converts between byte strings and UTF-16 through the system's code page calls. The strict
 * conversions call the system twice, first to measure and then to fill a buffer of that size, and
 * give nullopt rather than an altered text; the lossy one falls back to a call that tolerates
 * invalid bytes.
 */
#include "core/text/wide_text_win.h"

#include <windows.h>

#include <algorithm>
#include <climits>

namespace vardelm {

namespace {

UINT systemCodePage(CodePage codePage) { return static_cast<UINT>(codePage); }

}  // namespace

std::optional<std::wstring> toWide(CodePage codePage, std::string_view text) {
  // The system call treats a length of zero as an error, so an empty text is answered here.
  if (text.empty()) return std::wstring();
  // The system takes lengths as int, and a larger size would not survive the cast below.
  if (text.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  const UINT cp = systemCodePage(codePage);
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), n) != n)
    return std::nullopt;
  return out;
}

std::optional<std::string> fromWide(CodePage codePage, std::wstring_view text) {
  if (text.empty()) return std::string();
  if (text.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  const UINT cp = systemCodePage(codePage);
  const int size = static_cast<int>(text.size());
  // UTF-8 spells every character, and the system refuses the best-fit and used-default
  // arguments for it; there only a lone surrogate can fail.
  const bool utf8 = cp == CP_UTF8;
  // Without the best-fit flag, a character the code page lacks could silently become a similar
  // one.
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultOut = utf8 ? nullptr : &usedDefault;
  const int n =
      WideCharToMultiByte(cp, flags, text.data(), size, nullptr, 0, nullptr, usedDefaultOut);
  // usedDefault is set when some character had no counterpart and a default stood in for it; such
  // a text counts as not convertible.
  if (n <= 0 || usedDefault) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  if (WideCharToMultiByte(cp, flags, text.data(), size, out.data(), n, nullptr, usedDefaultOut) !=
          n ||
      usedDefault)
    return std::nullopt;
  return out;
}

std::wstring cp936ToWideLossy(std::string_view text) {
  if (auto exact = cp936ToWide(text)) return std::move(*exact);
  const int size = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
  // With flags 0 invalid bytes no longer fail the call.
  const int n = MultiByteToWideChar(936, 0, text.data(), size, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(936, 0, text.data(), size, out.data(), n) != n) return std::wstring();
  return out;
}

std::optional<std::string> widePathToCp936(std::wstring_view path) {
  auto text = wideToCp936(path);
  // isLeadByte takes 0x80 for the first half of a pair, so a character encoded as that single byte
  // would swallow the one after it, perhaps a separator.
  if (!text || text->find('\x80') != std::string::npos) return std::nullopt;
  return text;
}

}  // namespace vardelm
