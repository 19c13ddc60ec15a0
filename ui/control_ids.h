// The main window's class and the ids of its controls, for the window and for
// anything that drives it from outside.
#pragma once

namespace vardelm::ui {

inline constexpr char kMainWindowClass[] = "QuorvelPatcherMainWindow";

// The controls keep the names the window's layout gives them: a kind and a number, as
// in 按钮3. Comments, tests and documents everywhere call them so; this is the key.
// The number is part of the name, not a count (there is no 按钮1 or 进度条1). The
// kinds: 按钮 push button, 编辑框 edit box, 分组框 group box, 进度条 progress bar,
// 选择夹 tab control, 状态条 status bar, 通用对话框 common dialog.
//
// Ids are kept clear of IDOK (1) and IDCANCEL (2), which the dialog keys send.
enum ControlId : int {
  kStatusBarId = 1001,      // 状态条1: status bar along the bottom; child of the window
  kInstallButtonId = 1002,  // 按钮3: "安装", starts an install job; child of 分组框2
  kProgressBarId = 1003,    // 进度条2: the running install's progress; child of 选择夹1
  kInstallGroupId = 1004,  // 分组框2: group box "补丁安装" round 按钮3; child of 选择夹1
  kSelectButtonId = 1005,    // 按钮2: "选择", opens the folder browser; child of 选择夹1
  kDirectoryEditId = 1006,   // 编辑框1: shows the install directory; child of 选择夹1
  kDirectoryGroupId = 1007,  // 分组框1: group box "Vardelm的安装目录"; child of 选择夹1
  kTabId = 1008,  // 选择夹1: the tab control, one page "补丁安装"; child of the window
};
// 通用对话框1, the Open dialog the install job shows, is no window of ours and has no id.

// The icon group in the program's resources.
inline constexpr char kIconResource[] = "DEFAULT_ICON";

}  // namespace vardelm::ui
