// The program's folder and Config.ini's place beside it.
#include "settings/program_directory.h"

#include "core/text/text.h"
#include "settings/settings_backend.h"

namespace vardelm {

Text folderOfPath(const Text& path, char separator, bool doubleByte) {
  // A zero byte ends the path as the system's calls read it.
  const std::string_view text(path.c_str());
  const size_t cut = lastSeparator(text, std::string_view(&separator, 1), doubleByte);
  return cut == std::string_view::npos ? Text() : path.substr(0, cut);
}

const Text& programDirectory() {
  // Thread-safe once: the worker threads of later jobs may be the first to ask.
  static const Text directory = folderOfPath(platformProgramPath(), kPathSeparator, kPathIsCp936);
  return directory;
}

Text configFilePath() { return programDirectory() + kPathSeparator + "Config.ini"; }

namespace {

bool isSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool sameDrive(char a, char b) { return (a | 0x20) == (b | 0x20); }

// Where a Windows path's root ends: after D: or after \\server\share (the second
// separator after the two leading ones, or the end); 0 when it has neither.
size_t windowsRootLength(const PlatformPath& path) {
  if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':') return 2;
  if (path.size() >= 2 && isSeparator(path[0], PathStyle::Windows) &&
      isSeparator(path[1], PathStyle::Windows)) {
    int separators = 0;
    for (size_t i = 2; i < path.size(); ++i) {
      // The second byte of a double-byte character is never a separator.
      if (isLeadByte(static_cast<uint8_t>(path[i]))) {
        ++i;
      } else if (isSeparator(path[i], PathStyle::Windows) && ++separators == 2) {
        return i;
      }
    }
    return path.size();
  }
  return 0;
}

}  // namespace

PlatformPath resolveAgainstFolder(const PlatformPath& directory, const PlatformPath& folder,
                                  PathStyle style) {
  if (directory.empty()) return directory;
  const char separator = style == PathStyle::Windows ? '\\' : '/';
  if (style == PathStyle::Posix)
    return directory[0] == '/' ? directory : folder + separator + directory;

  const bool rooted = isSeparator(directory[0], style);
  if (rooted && directory.size() >= 2 && isSeparator(directory[1], style)) return directory;
  if (rooted) return folder.substr(0, windowsRootLength(folder)) + directory;
  if (directory.size() >= 2 && isDriveLetter(directory[0]) && directory[1] == ':') {
    if (directory.size() >= 3 && isSeparator(directory[2], style)) return directory;
    const PlatformPath rest = directory.substr(2);
    const bool onFolderDrive = windowsRootLength(folder) == 2 && sameDrive(folder[0], directory[0]);
    if (onFolderDrive) return rest.empty() ? folder : folder + separator + rest;
    return directory.substr(0, 2) + separator + rest;
  }
  return folder + separator + directory;
}

}  // namespace vardelm
