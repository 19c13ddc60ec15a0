// The install job's view of the real window: 按钮3, 进度条2, the Open dialog and
// message boxes, called from the job's worker thread.
#pragma once

#include <windows.h>

#include "ui/install_job.h"

namespace vardelm::ui {

class WindowJobView : public JobView {
 public:
  WindowJobView(HWND installButton, HWND progressBar)
      : installButton_(installButton), progressBar_(progressBar) {}

  void setInstallEnabled(bool enabled) override;
  void setProgress(int percent) override;
  // The Open dialog of dialogs_win.h.
  PatchChoice askPatchPath(const OpenDialogRequest& request) override;
  // A message box with no owner, one OK button, no icon, task-modal.
  void showMessage(const char* title, const Text& text) override;

 private:
  HWND installButton_;
  HWND progressBar_;
};

}  // namespace vardelm::ui
