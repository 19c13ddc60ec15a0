// The program's folder, Config.ini, and the seam between the flows and the platform.
#include "settings/program_directory.h"

#include <utility>

#include "settings/settings_backend.h"

namespace vardelm {

namespace {

const char kSection[] = "目录";
const char kKey[] = "安装目录";
const char kBrowserTitle[] = "请选择Vardelm的安装目录";

// Set by tests only, before the flows run; the flows run on one thread.
ProfileStore* storeForTesting = nullptr;
FolderBrowser browserForTesting;

ProfileStore& profileStore() { return storeForTesting ? *storeForTesting : platformProfileStore(); }

}  // namespace

void setProfileStoreForTesting(ProfileStore* store) { storeForTesting = store; }

void setFolderBrowserForTesting(FolderBrowser browser) { browserForTesting = std::move(browser); }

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

Text loadSavedDirectory() { return profileStore().read(configFilePath(), kSection, kKey); }

void saveDirectory(const Text& directory) {
  // A failed save is not reported (the directory stays held for this run); the next
  // start reads whatever the file still holds.
  const bool saved = profileStore().write(configFilePath(), kSection, kKey, directory);
  static_cast<void>(saved);
}

Text browseForDirectory() {
  return browserForTesting ? browserForTesting(kBrowserTitle)
                           : platformBrowseForFolder(kBrowserTitle);
}

}  // namespace vardelm
