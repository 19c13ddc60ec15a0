// The program's message boxes and its Open dialog, the one place the ui shows either.
// Texts are code page 936; they reach the system's wide calls converted with that code
// page, so they read the same whatever language the system uses for other programs.
#pragma once

#include <windows.h>

#include "core/text/bytes.h"
#include "ui/install_job.h"

namespace vardelm::ui {

// MessageBoxW with the converted title and text; type as MessageBox takes it (MB_OK |
// MB_TASKMODAL for the program's notices). Gives the button pressed, 0 when no box could
// be shown. A byte sequence that is not code page 936 shows as U+FFFD rather than
// suppressing the box.
int showMessageBox(HWND owner, const Text& title, const Text& text, UINT type);

// GetOpenFileNameW with no owner, a file buffer of 260 characters and the request's
// settings. Cancel and a failed dialog are told apart by CommDlgExtendedError; a chosen
// path that code page 936 cannot write, or whose conversion holds the byte 0x80, is a
// failed dialog, never a path with a stand-in character.
PatchChoice showOpenDialog(const OpenDialogRequest& request);

}  // namespace vardelm::ui
