// The game's install directory: held for the life of the process, remembered in
// Config.ini beside the program, asked of the user with the folder browser.
// Everything here runs on the UI thread except getInstallDirectory.
#pragma once

#include <functional>

#include "core/bytes.h"

namespace vardelm {

// Puts the directory on screen; an empty text empties the display.
using ShowDirectory = std::function<void(const Text&)>;

// The main window's created event: loads the remembered directory if none is held,
// then shows the held one (also when empty).
void restoreInstallDirectory(const ShowDirectory& showDirectory);

// The Select button: the folder browser's answer replaces the held directory, even an
// empty one (Cancel), and is shown; only a non-empty answer is saved.
void selectInstallDirectory(const ShowDirectory& showDirectory);

// Before an install: true when a directory is known, from memory, else from Config.ini
// (not shown), else from the folder browser (shown, and saved when not empty).
bool ensureInstallDirectory(const ShowDirectory& showDirectory);

// A whole copy of the held directory; safe from any thread, also while the UI thread
// replaces it.
Text getInstallDirectory();

// Frees the held directory; it is empty afterwards. Run once at exit.
void releaseInstallDirectory();

}  // namespace vardelm
