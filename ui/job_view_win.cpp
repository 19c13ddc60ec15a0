#include "ui/job_view_win.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstring>

namespace vardelm::ui {
namespace {

bool isFile(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

void WindowJobView::setInstallEnabled(bool enabled) {
  EnableWindow(installButton_, enabled ? TRUE : FALSE);
}

void WindowJobView::setProgress(int percent) {
  SendMessageA(progressBar_, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

PatchChoice WindowJobView::askPatchPath(const OpenDialogRequest& request) {
  const Text filter = dialogFilter(request.filter);
  char file[260] = {};
  std::strncpy(file, request.fileName.c_str(), sizeof file - 1);

  OPENFILENAMEA dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = nullptr;
  dialog.lpstrFilter = filter.c_str();  // its zero bytes are part of the text
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file;
  dialog.nMaxFile = sizeof file;
  dialog.lpstrInitialDir = request.initialDirectory.c_str();
  dialog.lpstrTitle = nullptr;
  dialog.lpstrDefExt = nullptr;
  dialog.Flags =
      OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  if (GetOpenFileNameA(&dialog)) {
    // A path longer in code page 936 than the buffer still comes back as chosen under
    // Wine (it counts the limit in characters), cut to the buffer's 259 or 260 bytes,
    // with or without its zero. Such a path names no chosen file: the dialog failed.
    const size_t length = strnlen(file, sizeof file);
    const bool whole = length + 1 < sizeof file || (length < sizeof file && isFile(file));
    if (whole) return {PatchChoice::Kind::Chosen, Text(file, length)};
    return {PatchChoice::Kind::Failed, {}};
  }
  return {CommDlgExtendedError() == 0 ? PatchChoice::Kind::Cancelled : PatchChoice::Kind::Failed,
          {}};
}

void WindowJobView::showMessage(const char* title, const Text& text) {
  MessageBoxA(nullptr, text.c_str(), title, MB_OK | MB_TASKMODAL);
}

bool WindowJobView::askYesNo(const char* title, const Text& text) {
  return MessageBoxA(nullptr, text.c_str(), title, MB_YESNO | MB_TASKMODAL) == IDYES;
}

void WindowJobView::closeWindow() { PostMessageA(window_, WM_CLOSE, 0, 0); }

Relaunch startElevated(const Text& program, const Text& argument) {
  // A Windows path holds no double quote and a file's path ends in no backslash, so
  // quoting it whole keeps it one argument.
  const Text parameters = "\"" + argument + "\"";
  SHELLEXECUTEINFOA info = {};
  info.cbSize = sizeof info;
  // Our own box says when it failed; the consent prompt is still shown.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = "runas";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExA(&info)) return Relaunch::Started;
  return GetLastError() == ERROR_CANCELLED ? Relaunch::Declined : Relaunch::Failed;
}

Text ownProgramPath() {
  char path[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A path cut to the buffer names no program.
  if (n == 0 || n >= MAX_PATH) return Text();
  return Text(path, n);
}

}  // namespace vardelm::ui
