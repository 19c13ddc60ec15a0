// The install job's view of the real window: 按钮3, 进度条2, the Open dialog and
// message boxes, called from the job's worker thread.
#pragma once

#include <windows.h>

#include "ui/install_job.h"

namespace vardelm::ui {

class WindowJobView : public JobView {
 public:
  WindowJobView(HWND window, HWND installButton, HWND progressBar)
      : window_(window), installButton_(installButton), progressBar_(progressBar) {}

  void setInstallEnabled(bool enabled) override;
  void setProgress(int percent) override;
  // The Open dialog of dialogs_win.h.
  PatchChoice askPatchPath(const OpenDialogRequest& request) override;
  // A message box with no owner, one OK button, no icon, task-modal.
  void showMessage(const char* title, const Text& text) override;
  // A message box with no owner, Yes and No, no icon, task-modal.
  bool askYesNo(const char* title, const Text& text) override;
  // Posts WM_CLOSE: the window closes on its own thread.
  void closeWindow() override;

 private:
  HWND window_;
  HWND installButton_;
  HWND progressBar_;
};

// Starts program again through the "runas" verb (the system asks for the rights), with
// argument as its one argument; both are code page 936 texts.
Relaunch startElevated(const Text& program, const Text& argument);

}  // namespace vardelm::ui
