#include "ui/dialogs_win.h"

#include <commdlg.h>

#include <cwchar>
#include <string>

#include "core/text/wide_text_win.h"

namespace vardelm::ui {

int showMessageBox(HWND owner, const Text& title, const Text& text, UINT type) {
  const std::wstring wideTitle = cp936ToWideLossy(title);
  const std::wstring wideText = cp936ToWideLossy(text);
  return MessageBoxW(owner, wideText.c_str(), wideTitle.c_str(), type);
}

PatchChoice showOpenDialog(const OpenDialogRequest& request) {
  const PatchChoice failed{PatchChoice::Kind::Failed, {}};
  // The filter's zero bytes are part of the text and convert as characters of it.
  const auto filter = cp936ToWide(dialogFilter(request.filter));
  const auto fileName = cp936ToWide(request.fileName);
  const auto initialDirectory = cp936ToWide(request.initialDirectory);
  if (!filter || !fileName || !initialDirectory) return failed;

  wchar_t file[260] = {};
  // At most 259 characters go into the zeroed buffer of 260, so a terminator remains; a longer
  // name is cut.
  std::wcsncpy(file, fileName->c_str(), std::size(file) - 1);

  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = nullptr;
  // The dialog structure only borrows these pointers: the converted strings must live until
  // GetOpenFileNameW returns.
  dialog.lpstrFilter = filter->c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file;
  dialog.nMaxFile = static_cast<DWORD>(std::size(file));
  dialog.lpstrInitialDir = initialDirectory->c_str();
  dialog.lpstrTitle = nullptr;
  dialog.lpstrDefExt = nullptr;
  dialog.Flags =
      OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  if (!GetOpenFileNameW(&dialog)) {
    return {CommDlgExtendedError() == 0 ? PatchChoice::Kind::Cancelled : PatchChoice::Kind::Failed,
            {}};
  }
  // A path that fills the buffer has lost its end: it names no chosen file.
  const size_t length = wcsnlen(file, std::size(file));
  if (length == std::size(file)) return failed;
  auto path = widePathToCp936(std::wstring_view(file, length));
  if (!path) return failed;
  return {PatchChoice::Kind::Chosen, std::move(*path)};
}

}  // namespace vardelm::ui
