/*
 * Forwards the install job's calls straight to Win32 controls and dialogs, on the job's worker
 * thread.
 */
#include "ui/job_view_win.h"

#include <commctrl.h>

#include "ui/dialogs_win.h"

namespace vardelm::ui {

void WindowJobView::setInstallEnabled(bool enabled) {
  EnableWindow(installButton_, enabled ? TRUE : FALSE);
}

void WindowJobView::setProgress(int percent) {
  // Blocks until the window's thread handles the message, so that thread must keep answering while
  // an install writes.
  SendMessageW(progressBar_, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

PatchChoice WindowJobView::askPatchPath(const OpenDialogRequest& request) {
  return showOpenDialog(request);
}

void WindowJobView::showMessage(const char* title, const Text& text) {
  showMessageBox(nullptr, title, text, MB_OK | MB_TASKMODAL);
}

}  // namespace vardelm::ui
