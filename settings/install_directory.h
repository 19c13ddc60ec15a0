// The game's install directory: held for the life of the window, remembered in
// Config.ini beside the program, asked of the user with the folder browser.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "core/text/bytes.h"
#include "settings/settings_backend.h"

namespace vardelm {

// Puts the directory on screen; an empty text empties the display.
using ShowDirectory = std::function<void(const Text&)>;

// The directory remembered in one Config.ini (key 安装目录 of section 目录). The window
// reads and writes it; vpatch only reads it.
class RememberedDirectory {
 public:
  RememberedDirectory(ProfileStore& store, Text configFile)
      : store_(store), configFile_(std::move(configFile)) {}

  const Text& configFile() const { return configFile_; }
  // Empty when the file, the section or the key is missing or the value is empty.
  Text load() const;
  // Creates the file, section or key as needed. False when the file could not be written.
  bool save(const Text& directory) const;
  // A remembered or held directory as the file functions take it (directoryAsPath),
  // a relative one resolved against the folder this Config.ini lies in (the program's),
  // never the current directory. Empty for an empty text; nullopt for a text that is not
  // code page 936.
  std::optional<PlatformPath> pathOf(const Text& directory) const;

 private:
  ProfileStore& store_;
  Text configFile_;
};

// The directory the window works with, and the three flows that change it. The flows
// run on the UI thread only; current() is safe from any thread.
//
// The program makes one and never frees it, like its window: an install job's worker
// that is still running at exit may read it.
class InstallDirectory {
 public:
  // The browser is shown with the title "请选择Vardelm的安装目录".
  InstallDirectory(ProfileStore& store, FolderBrowser browser, Text configFile)
      : remembered_(store, std::move(configFile)), browser_(std::move(browser)) {}
  InstallDirectory(const InstallDirectory&) = delete;
  InstallDirectory& operator=(const InstallDirectory&) = delete;

  // The main window's created event: loads the remembered directory if none is held,
  // then shows the held one (also when empty).
  void restore(const ShowDirectory& showDirectory);

  // The Select button: the folder browser's answer replaces the held directory, even an
  // empty one (Cancel), and is shown; only a non-empty answer is saved.
  void select(const ShowDirectory& showDirectory);

  // Before an install: true when a directory is known, from memory, else from Config.ini
  // (not shown), else from the folder browser (shown, and saved when not empty).
  bool ensure(const ShowDirectory& showDirectory);

  // A whole copy of the held directory, also while the UI thread replaces it. It stays
  // as written: a relative one is shown and saved as it is.
  Text current() const;
  // current() as the install opens it (RememberedDirectory::pathOf); empty when none is
  // held or the text names no path, so the install refuses it rather than open a
  // Data.qpk at the root of the current drive.
  PlatformPath currentPath() const;

 private:
  void replace(Text directory);
  Text browse() const;
  // A failed save is not reported: the held directory stays in use for this run, and
  // the next start reads whatever the file still holds.
  void save(const Text& directory) const;

  RememberedDirectory remembered_;
  FolderBrowser browser_;
  // The worker thread of an install job reads while the UI thread may replace: the
  // mutex makes every read see one whole text, and no text is freed while it is being
  // copied.
  mutable std::mutex mutex_;
  Text held_;
};

}  // namespace vardelm
