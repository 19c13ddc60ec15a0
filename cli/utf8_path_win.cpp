#include <windows.h>

#include "cli/utf8_path.h"

namespace vardelm::cli {

// The file calls take paths in the ANSI code page; a character it lacks cannot be passed.
std::optional<std::string> localPathFromUtf8(const std::string& utf8) {
  if (utf8.empty()) return std::string();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                          wide.data(), n) != n)
    return std::nullopt;
  BOOL lossy = FALSE;
  const int m = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), n, nullptr, 0,
                                    nullptr, &lossy);
  if (m <= 0 || lossy) return std::nullopt;
  std::string out(static_cast<size_t>(m), '\0');
  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), n, out.data(), m, nullptr,
                          nullptr) != m)
    return std::nullopt;
  return out;
}

}  // namespace vardelm::cli
