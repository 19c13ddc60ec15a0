// The program's folder and Config.ini's place beside it.
#include "settings/program_directory.h"

#include "settings/settings_backend.h"

namespace vardelm {

Text folderOfPath(const Text& path, char separator, bool doubleByte) {
  size_t cut = Text::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\0') break;
    if (doubleByte && isLeadByte(static_cast<uint8_t>(path[i]))) {
      ++i;
    } else if (path[i] == separator) {
      cut = i;
    }
  }
  return cut == Text::npos ? Text() : path.substr(0, cut);
}

const Text& programDirectory() {
  // Thread-safe once: the worker threads of later jobs may be the first to ask.
  static const Text directory =
      folderOfPath(platformProgramPath(), kPathSeparator, kProgramPathIsCp936);
  return directory;
}

Text configFilePath() { return programDirectory() + kPathSeparator + "Config.ini"; }

}  // namespace vardelm
