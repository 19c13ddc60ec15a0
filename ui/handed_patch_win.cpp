#include "ui/handed_patch_win.h"

#include <vector>

#include "core/text/wide_text_win.h"

namespace vardelm::ui {

HandedPatch handedPatchFromWide(const std::wstring& path) {
  // The Open dialog's buffer holds MAX_PATH characters: a longer path would overrun it
  // when the dialog writes the chosen path back. Refused as the program's own too-long
  // path is.
  if (path.size() >= MAX_PATH) return HandedPatch{{}, true};
  // The same rule as for every path the system gives (widePathToCp936): no stand-in
  // character, and no byte 0x80, which would swallow a following "\".
  std::optional<std::string> text = widePathToCp936(path);
  if (!text) return HandedPatch{{}, true};
  return HandedPatch{std::move(*text), false};
}

bool bundleSwitchOnCommandLine() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args) return false;
  const bool given = count > 1 && std::wstring(args[1]) == cp936ToWideLossy(kInstallBundleSwitch);
  LocalFree(args);
  return given;
}

std::optional<HandedPatch> handedPatchFromCommandLine() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args) return std::nullopt;
  std::wstring argument = count > 1 ? args[1] : L"";
  LocalFree(args);
  if (argument.empty()) return std::nullopt;

  std::vector<wchar_t> full(MAX_PATH);
  for (;;) {
    const DWORD n =
        GetFullPathNameW(argument.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // A path the system cannot make whole is handed on as given: the dialog says so.
    if (n == 0) return handedPatchFromWide(argument);
    if (n < full.size()) return handedPatchFromWide(std::wstring(full.data(), n));
    full.resize(n);
  }
}

std::optional<HandedPatch> handedPatchFromDrop(HDROP drop) {
  if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 0) return std::nullopt;
  const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
  if (length == 0) return std::nullopt;
  std::wstring path(length + 1, L'\0');
  const UINT n = DragQueryFileW(drop, 0, path.data(), length + 1);
  if (n == 0) return std::nullopt;
  path.resize(n);
  return handedPatchFromWide(path);
}

}  // namespace vardelm::ui
