// On Windows: the system's profile functions, GetModuleFileNameA and the shell's folder
// browser.
#include <windows.h>
// After windows.h:
#include <shlobj.h>

#include <cstring>
#include <vector>

#include "settings/program_directory.h"
#include "settings/settings_backend.h"

namespace vardelm {

const bool kProgramPathIsCp936 = true;
const PathStyle kPlatformPathStyle = PathStyle::Windows;

namespace {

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

bool isFolder(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

ProfileStore& platformProfileStore() {
  static WindowsProfileStore store;
  return store;
}

Text platformBrowseForFolder(const Text& title) {
  HWND active = GetActiveWindow();
  if (!IsWindow(active)) active = nullptr;
  const HWND foreground = GetForegroundWindow();

  // No window of the program takes input while the browser is open.
  std::vector<TopLevelWindow> windows;
  EnumWindows(collectOwnTopLevel, reinterpret_cast<LPARAM>(&windows));
  for (const TopLevelWindow& w : windows) EnableWindow(w.window, FALSE);

  char displayName[MAX_PATH] = {};
  BROWSEINFOA info = {};
  info.hwndOwner = active;
  info.pidlRoot = nullptr;
  info.pszDisplayName = displayName;
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_EDITBOX;
  info.lpfn = nullptr;
  PIDLIST_ABSOLUTE item = SHBrowseForFolderA(&info);

  for (const TopLevelWindow& w : windows)
    if (IsWindow(w.window)) EnableWindow(w.window, w.wasEnabled ? TRUE : FALSE);
  if (IsWindow(foreground)) SetForegroundWindow(foreground);
  if (IsWindow(active)) SetActiveWindow(active);

  if (!item) return Text();
  char path[MAX_PATH] = {};
  // A path longer in code page 936 than the buffer comes back cut to its 259 or 260
  // bytes (seen under Wine, which counts the limit in characters), with or without its
  // zero; it names another folder or none, so it counts as no path.
  const bool hasPath = SHGetPathFromIDListA(item, path) != FALSE;
  const size_t length = strnlen(path, sizeof path);
  const bool whole = length + 1 < sizeof path || (length < sizeof path && isFolder(path));
  IMalloc* allocator = nullptr;
  if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator) {
    allocator->Free(item);
    allocator->Release();
  }
  return hasPath && whole ? Text(path, length) : Text();
}

// Texts are already in the ANSI code page that the file functions take.
std::optional<std::string> directoryAsPath(const Text& directory) { return directory; }

Text platformProgramPath() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0) return Text();
  return Text(path, n < MAX_PATH ? n : MAX_PATH - 1);
}

}  // namespace vardelm
