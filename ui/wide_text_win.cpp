/*
 * Measures the converted text, then writes it with a second identical call, giving up the whole
 * text if either fails or loses a character.
 */
#include "ui/wide_text_win.h"

#include <windows.h>

namespace vardelm::ui {

std::optional<Text> codePage936FromWide(const std::wstring& wide) {
  // WideCharToMultiByte fails on a zero length, so empty text would otherwise come back as
  // nullopt.
  if (wide.empty()) return Text();
  constexpr UINT kCp936 = 936;
  const int length = static_cast<int>(wide.size());
  BOOL lossy = FALSE;
  // With no output buffer this only counts bytes: "A选" gives 3.
  const int n = WideCharToMultiByte(kCp936, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr, 0,
                                    nullptr, &lossy);
  if (n <= 0 || lossy) return std::nullopt;
  Text text(static_cast<size_t>(n), '\0');
  if (WideCharToMultiByte(kCp936, WC_NO_BEST_FIT_CHARS, wide.data(), length, text.data(), n,
                          nullptr, &lossy) != n ||
      lossy)
    return std::nullopt;
  if (text.find('\x80') != Text::npos) return std::nullopt;
  return text;
}

}  // namespace vardelm::ui
