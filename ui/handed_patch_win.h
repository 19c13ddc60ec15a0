// Patches the system hands to the program: its command-line argument (a file dropped on
// the program's icon, "Open with", a relaunch of the program) and files dropped on its
// window. Both arrive as wide text and become code page 936 paths here.
#pragma once

#include <windows.h>
// clang-format off
#include <shellapi.h>  // needs windows.h first
// clang-format on

#include <optional>
#include <string>

#include "ui/install_job.h"

namespace vardelm::ui {

// The program's first argument as a full path; a relative one is taken from the current
// directory, so this runs before the program changes it. None without an argument.
std::optional<HandedPatch> handedPatchFromCommandLine();

// The first file of a drop; none when the drop holds no file. The caller ends the drop.
std::optional<HandedPatch> handedPatchFromDrop(HDROP drop);

// Whether the program's first argument is kInstallBundleSwitch.
bool bundleSwitchOnCommandLine();

// A full wide path as a handed patch: its code page 936 text, or unwritable when code
// page 936 cannot write it exactly (or writes a character of it as the byte 0x80), or
// when it is MAX_PATH characters or longer, more than the Open dialog takes.
HandedPatch handedPatchFromWide(const std::wstring& path);

}  // namespace vardelm::ui
