// QuorvelPatcher.exe: start-up, the message loop, and the end of the program.
#include <ole2.h>
#include <windows.h>

#include <cstdlib>

#include "core/install_outcome.h"
#include "core/wide_text_win.h"
#include "settings/install_directory.h"
#include "settings/program_directory.h"
#include "ui/dialogs_win.h"
#include "ui/main_window.h"

namespace {

void releaseAtExit() { vardelm::releaseInstallDirectory(); }

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // The folder browser needs COM on this thread.
  OleInitialize(nullptr);
  const vardelm::Text& programDirectory = vardelm::programDirectory();
  if (programDirectory.empty()) {
    vardelm::ui::showMessageBox(nullptr, vardelm::texts::kErrorTitle,
                                vardelm::texts::kProgramPathUnusable, MB_OK | MB_TASKMODAL);
    return 1;
  }
  if (const auto wide = vardelm::cp936ToWide(programDirectory)) SetCurrentDirectoryW(wide->c_str());
  std::atexit(releaseAtExit);

  vardelm::ui::WindowServices services;
  services.restoreDirectory = vardelm::restoreInstallDirectory;
  services.selectDirectory = vardelm::selectInstallDirectory;
  services.ensureDirectory = vardelm::ensureInstallDirectory;
  services.installDirectory = vardelm::getInstallDirectory;
  services.programDirectory = programDirectory;

  vardelm::ui::MainWindow* window = vardelm::ui::MainWindow::create(instance, services);
  if (!window) {
    vardelm::ui::showMessageBox(nullptr, vardelm::texts::kErrorTitle, "加载窗口失败",
                                MB_OK | MB_TASKMODAL);
    return 1;
  }
  window->show();

  window->runMessageLoop();
  if (IsWindow(window->hwnd())) DestroyWindow(window->hwnd());
  // A job that is writing the archive finishes that write; any other job ends with
  // the process.
  window->waitForInstall();
  return 0;
}
