#include "ui/job_view_win.h"

#include <commctrl.h>
#include <shellapi.h>

#include "core/text/wide_text_win.h"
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

bool WindowJobView::askYesNo(const char* title, const Text& text) {
  return showMessageBox(nullptr, title, text, MB_YESNO | MB_TASKMODAL) == IDYES;
}

void WindowJobView::closeWindow() { PostMessageW(window_, WM_CLOSE, 0, 0); }

Relaunch startElevated(const Text& program, const Text& argument) {
  // A Windows path holds no double quote and a file's path ends in no backslash, so
  // quoting it whole keeps it one argument.
  const auto file = cp936ToWide(program);
  const auto parameters = cp936ToWide("\"" + argument + "\"");
  if (!file || !parameters) return Relaunch::Failed;
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  // Our own box says when it failed; the consent prompt is still shown.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file->c_str();
  info.lpParameters = parameters->c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return Relaunch::Started;
  return GetLastError() == ERROR_CANCELLED ? Relaunch::Declined : Relaunch::Failed;
}

}  // namespace vardelm::ui
