// The main window's class and the ids of its controls, for the window and for
// anything that drives it from outside.
#pragma once

namespace vardelm::ui {

inline constexpr char kMainWindowClass[] = "QuorvelPatcherMainWindow";

// Kept clear of IDOK (1) and IDCANCEL (2), which the dialog keys send.
enum ControlId : int {
  kStatusBarId = 1001,       // 状态条1, child of the window
  kInstallButtonId = 1002,   // 按钮3, child of 分组框2
  kProgressBarId = 1003,     // 进度条2, child of 选择夹1
  kInstallGroupId = 1004,    // 分组框2, child of 选择夹1
  kSelectButtonId = 1005,    // 按钮2, child of 选择夹1
  kDirectoryEditId = 1006,   // 编辑框1, child of 选择夹1
  kDirectoryGroupId = 1007,  // 分组框1, child of 选择夹1
  kTabId = 1008,             // 选择夹1, child of the window
};

// The icon group in the program's resources.
inline constexpr char kIconResource[] = "DEFAULT_ICON";

}  // namespace vardelm::ui
