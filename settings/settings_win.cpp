// On Windows: Config.ini through the system's profile functions or our own INI code (see
// platformProfileStore), the program's path from GetModuleFileNameW, and the shell's
// folder browser. Every text crosses to the system's wide calls converted with code page
// 936, whatever the system's ANSI code page.
#include <windows.h>
// After windows.h:
#include <shlobj.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "core/text/wide_text_win.h"
#include "settings/program_directory.h"
#include "settings/settings_backend.h"

namespace vardelm {

const PathStyle kPlatformPathStyle = PathStyle::Windows;

namespace {

// The longest path the system names, in UTF-16 units with its zero.
constexpr size_t kLongestPath = 32768;

// The system's profile functions. Their ...A forms take and give the file's bytes as
// they are only where the ANSI code page is 936; the ...W forms would convert the
// file's text through the ANSI code page as well.
class WindowsProfileStore : public ProfileStore {
 public:
  Text read(const Text& file, const Text& section, const Text& key) override {
    std::vector<char> buffer(kProfileBufferSize, '\0');
    const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), nullptr, buffer.data(),
                                             kProfileBufferSize, file.c_str());
    return Text(buffer.data(), n < kProfileBufferSize ? n : kProfileBufferSize - 1);
  }

  bool write(const Text& file, const Text& section, const Text& key, const Text& value) override {
    return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file.c_str()) !=
           FALSE;
  }
};

struct TopLevelWindow {
  HWND window;
  bool wasEnabled;
};

BOOL CALLBACK collectOwnTopLevel(HWND window, LPARAM param) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId()) {
    auto* windows = reinterpret_cast<std::vector<TopLevelWindow>*>(param);
    windows->push_back({window, IsWindowEnabled(window) != FALSE});
  }
  return TRUE;
}

}  // namespace

ProfileStore& platformProfileStore() {
  // Config.ini holds code page 936 bytes on every system. Where the ANSI code page is
  // 936 the system's functions keep them as they are; elsewhere they would read and
  // write the file through another code page, so our own INI code does the work.
  static WindowsProfileStore system;
  static IniProfileStore ours(platformFileSystem());
  if (GetACP() == 936) return system;
  return ours;
}

Text platformBrowseForFolder(const Text& title) {
  HWND active = GetActiveWindow();
  if (!IsWindow(active)) active = nullptr;
  const HWND foreground = GetForegroundWindow();

  // No window of the program takes input while the browser is open.
  std::vector<TopLevelWindow> windows;
  EnumWindows(collectOwnTopLevel, reinterpret_cast<LPARAM>(&windows));
  for (const TopLevelWindow& w : windows) EnableWindow(w.window, FALSE);

  const std::wstring wideTitle = cp936ToWideLossy(title);
  wchar_t displayName[MAX_PATH] = {};
  BROWSEINFOW info = {};
  info.hwndOwner = active;
  info.pidlRoot = nullptr;
  info.pszDisplayName = displayName;
  info.lpszTitle = wideTitle.c_str();
  info.ulFlags = BIF_EDITBOX;
  info.lpfn = nullptr;
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);

  for (const TopLevelWindow& w : windows)
    if (IsWindow(w.window)) EnableWindow(w.window, w.wasEnabled ? TRUE : FALSE);
  if (IsWindow(foreground)) SetForegroundWindow(foreground);
  if (IsWindow(active)) SetActiveWindow(active);

  if (!item) return Text();
  wchar_t path[MAX_PATH] = {};
  const bool hasPath = SHGetPathFromIDListW(item, path) != FALSE;
  // A path that fills the buffer without its zero has lost its end.
  const size_t length = wcsnlen(path, MAX_PATH);
  IMalloc* allocator = nullptr;
  if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator) {
    allocator->Free(item);
    allocator->Release();
  }
  if (!hasPath || length == MAX_PATH) return Text();
  // A folder code page 936 cannot write is like an item with no file-system path:
  // never a path with a stand-in character in it.
  auto folder = widePathToCp936(std::wstring_view(path, length));
  return folder ? std::move(*folder) : Text();
}

// Texts are code page 936, as the file seam takes paths.
std::optional<std::string> directoryAsPath(const Text& directory) { return directory; }

Text platformProgramPath() {
  // The buffer grows until the whole path fits (the system writes a cut path into one
  // that is too small), so a long path is never taken for its cut beginning.
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return Text();
    if (n < path.size()) {
      // The system's file calls take paths shorter than MAX_PATH characters (the program
      // does not opt in to longer ones): a program further down cannot reach the
      // Config.ini beside it.
      if (n >= MAX_PATH) return Text();
      auto text = widePathToCp936(std::wstring_view(path.data(), n));
      return text ? std::move(*text) : Text();
    }
    if (path.size() >= kLongestPath) return Text();
    path.resize(std::min<size_t>(path.size() * 2, kLongestPath));
  }
}

}  // namespace vardelm
