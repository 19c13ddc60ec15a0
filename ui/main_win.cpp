// QuorvelPatcher.exe: start-up, the message loop, and the end of the program.
#include <ole2.h>
#include <windows.h>

#include "core/format/bundle.h"
#include "core/install/install_outcome.h"
#include "core/text/wide_text_win.h"
#include "settings/install_directory.h"
#include "settings/program_directory.h"
#include "settings/settings_backend.h"
#include "ui/dialogs_win.h"
#include "ui/handed_patch_win.h"
#include "ui/main_window.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // A bundle: the program carries its own patch. Only the headers are read here; the
  // checksum is checked when 安装 reads the patch.
  const vardelm::Text program = vardelm::platformProgramPath();
  const bool bundle = !program.empty() && vardelm::carriesBundle(program);
  // A bundle relaunched elevated is told to install its own patch; any other argument is
  // a handed patch, read before the current directory moves: a relative one names a file
  // in the folder the program was started from.
  const bool installBundle = bundle && vardelm::ui::bundleSwitchOnCommandLine();
  std::optional<vardelm::ui::HandedPatch> initialPatch;
  if (!installBundle) initialPatch = vardelm::ui::handedPatchFromCommandLine();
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

  vardelm::ui::WindowServices services(*directory, programDirectory);
  if (bundle) services.bundlePath = program;
  vardelm::ui::MainWindow* window = vardelm::ui::MainWindow::create(instance, std::move(services));
  if (!window) {
    vardelm::ui::showMessageBox(nullptr, vardelm::texts::kErrorTitle,
                                vardelm::texts::kWindowNotCreated, MB_OK | MB_TASKMODAL);
    return 1;
  }
  window->show(std::move(initialPatch), installBundle);

  window->runMessageLoop();
  if (IsWindow(window->hwnd())) DestroyWindow(window->hwnd());
  // A job that is writing the archive finishes that write; any other job ends with
  // the process.
  window->waitForInstall();
  return 0;
}
