// The held install directory and the three flows that change it (UI thread only).
#include "settings/install_directory.h"

#include <mutex>
#include <utility>

#include "settings/program_directory.h"

namespace vardelm {

namespace {

// Namespace-scope so that both outlive the exit clean-up registered at start-up. The
// worker thread of an install job reads while the UI thread may replace: the mutex
// makes every read see one whole text, and no text is freed while it is being copied.
std::mutex heldMutex;
Text held;

void replaceHeld(Text directory) {
  {
    std::lock_guard<std::mutex> lock(heldMutex);
    held.swap(directory);
  }
  // The replaced text is freed here, outside the lock.
}

}  // namespace

Text getInstallDirectory() {
  std::lock_guard<std::mutex> lock(heldMutex);
  return held;
}

void releaseInstallDirectory() { replaceHeld(Text()); }

void restoreInstallDirectory(const ShowDirectory& showDirectory) {
  if (getInstallDirectory().empty()) replaceHeld(loadSavedDirectory());
  showDirectory(getInstallDirectory());
}

void selectInstallDirectory(const ShowDirectory& showDirectory) {
  // A cancelled browser empties the held directory too; only a real choice is saved.
  const Text chosen = browseForDirectory();
  replaceHeld(chosen);
  showDirectory(chosen);
  if (!chosen.empty()) saveDirectory(chosen);
}

bool ensureInstallDirectory(const ShowDirectory& showDirectory) {
  if (!getInstallDirectory().empty()) return true;

  const Text saved = loadSavedDirectory();
  replaceHeld(saved);
  if (!saved.empty()) return true;  // the display is not updated on this path

  const Text chosen = browseForDirectory();
  replaceHeld(chosen);
  showDirectory(chosen);
  if (chosen.empty()) return false;
  saveDirectory(chosen);
  return true;
}

}  // namespace vardelm
