// QuorvelPatcher.exe: start-up, the message loop, and the end of the program.
#include <ole2.h>
#include <windows.h>

#include "core/install_outcome.h"
#include "core/wide_text_win.h"
#include "settings/install_directory.h"
#include "settings/program_directory.h"
#include "ui/dialogs_win.h"
#include "ui/handed_patch_win.h"
#include "ui/main_window.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // Before the current directory moves: a relative argument names a file in the folder
  // the program was started from.
  std::optional<vardelm::ui::HandedPatch> initialPatch = vardelm::ui::handedPatchFromCommandLine();
  // The folder browser needs COM on this thread.
  OleInitialize(nullptr);
  const vardelm::Text& programDirectory = vardelm::programDirectory();
  if (programDirectory.empty()) {
    vardelm::ui::showMessageBox(nullptr, vardelm::texts::kErrorTitle,
                                vardelm::texts::kProgramPathUnusable, MB_OK | MB_TASKMODAL);
    return 1;
  }
  if (const auto wide = vardelm::cp936ToWide(programDirectory)) SetCurrentDirectoryW(wide->c_str());

  // Never freed, like the window: a job still running at exit reads the directory.
  auto* directory = new vardelm::InstallDirectory(
      vardelm::platformProfileStore(), vardelm::platformBrowseForFolder, vardelm::configFilePath());

  vardelm::ui::MainWindow* window = vardelm::ui::MainWindow::create(
      instance, vardelm::ui::WindowServices(*directory, programDirectory));
  if (!window) {
    vardelm::ui::showMessageBox(nullptr, vardelm::texts::kErrorTitle,
                                vardelm::texts::kWindowNotCreated, MB_OK | MB_TASKMODAL);
    return 1;
  }
  window->show(std::move(initialPatch));

  window->runMessageLoop();
  if (IsWindow(window->hwnd())) DestroyWindow(window->hwnd());
  // A job that is writing the archive finishes that write; any other job ends with
  // the process.
  window->waitForInstall();
  return 0;
}
