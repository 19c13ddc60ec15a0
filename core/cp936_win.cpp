// Code page 936 conversion through the system's tables.
#include <windows.h>

#include "core/cp936.h"

namespace vardelm {

namespace {

constexpr UINT kCp936 = 936;

// Converts in two passes: the first call only measures, the second fills the buffer. Malformed
// input makes the measuring call return 0 and so ends as nullopt. Empty input is answered
// beforehand because the system call also fails on a length of 0.
std::optional<std::wstring> toWide(UINT codePage, const std::string& in) {
  if (in.empty()) return std::wstring();
  const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(),
                                    static_cast<int>(in.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()),
                      out.data(), n);
  return out;
}

std::optional<std::string> fromWide(UINT codePage, const std::wstring& in) {
  if (in.empty()) return std::string();
  BOOL lossy = FALSE;
  // The system call rejects this pointer for UTF-8, so lossy stays FALSE there. For code page 936
  // it reports a character the code page lacks.
  BOOL* lossyOut = codePage == CP_UTF8 ? nullptr : &lossy;
  // Without this flag a lookalike could replace such a character with lossy still FALSE.
  const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int n = WideCharToMultiByte(codePage, flags, in.data(), static_cast<int>(in.size()),
                                    nullptr, 0, nullptr, lossyOut);
  if (n <= 0 || lossy) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, flags, in.data(), static_cast<int>(in.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace

std::optional<std::string> cp936ToUtf8(const Text& text) {
  auto wide = toWide(kCp936, text);
  if (!wide) return std::nullopt;
  return fromWide(CP_UTF8, *wide);
}

std::optional<Text> utf8ToCp936(const std::string& utf8) {
  auto wide = toWide(CP_UTF8, utf8);
  if (!wide) return std::nullopt;
  return fromWide(kCp936, *wide);
}

}  // namespace vardelm
