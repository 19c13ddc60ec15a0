// Natively: Config.ini through our own INI code on the file seam, /proc/self/exe, and no
// folder browser (the native program never asks for a folder).
#include <unistd.h>

#include <optional>
#include <string>

#include "core/text/cp936.h"
#include "settings/program_directory.h"
#include "settings/settings_backend.h"

namespace vardelm {

const PathStyle kPlatformPathStyle = PathStyle::Posix;

ProfileStore& platformProfileStore() {
  static IniProfileStore store(platformFileSystem());
  return store;
}

Text platformBrowseForFolder(const Text&) { return Text(); }

std::optional<std::string> directoryAsPath(const Text& directory) { return cp936ToUtf8(directory); }

Text platformProgramPath() {
  std::string path(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return Text();
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace vardelm
