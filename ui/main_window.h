// MainWindow: the program's one window, its nine controls, and the events it answers
// (created, 选择 clicked, 安装 clicked, a file dropped on it).
#pragma once

#include <windows.h>
// clang-format off
#include <shellapi.h>  // needs windows.h first
// clang-format on

#include <functional>
#include <memory>
#include <optional>

#include "core/text/bytes.h"
#include "settings/install_directory.h"
#include "ui/install_job.h"
#include "ui/job_view_win.h"

namespace vardelm::ui {

// What the window asks of the rest of the program; each display callback replaces the
// edit box's whole text. Tests give stand-ins; the program binds them to its one
// InstallDirectory.
struct WindowServices {
  using ShowDirectory = vardelm::ShowDirectory;

  WindowServices() = default;
  // The directory's three flows, and currentPath() for the job. The directory must
  // outlive every job the window starts.
  WindowServices(InstallDirectory& directory, Text programFolder);

  std::function<void(const ShowDirectory&)> restoreDirectory;  // the created event
  std::function<void(const ShowDirectory&)> selectDirectory;   // 按钮2
  std::function<bool(const ShowDirectory&)> ensureDirectory;   // 按钮3, before a job
  std::function<PlatformPath()> installDirectory;              // read by the job
  Text programDirectory;
  // The program's own path when it carries a bundle; 安装 then installs the bundled patch.
  PlatformPath bundlePath;
};

class MainWindow {
 public:
  // Builds the window hidden, centred, with its controls, and runs the created event.
  // Null when the window could not be created.
  static MainWindow* create(HINSTANCE instance, WindowServices services);

  HWND hwnd() const { return hwnd_; }
  // Shows the window. With a patch handed to the program (its argument), the install
  // then starts as if 按钮3 had been pressed, its Open dialog on that patch; with
  // installBundle (a bundle's elevated relaunch), the bundled install starts so.
  void show(std::optional<HandedPatch> initialPatch = std::nullopt, bool installBundle = false);
  // Runs until the window has been destroyed; gives WM_QUIT's exit code.
  int runMessageLoop();
  // The window's keys: Esc closes it whichever control has the focus, Tab moves the
  // focus. True when msg was used up.
  bool translateKey(MSG& msg);
  // After the message loop: returns once no install is writing the archive, answering
  // the messages that the writing job sends meanwhile.
  void waitForInstall();

 private:
  explicit MainWindow(WindowServices services) : services_(std::move(services)) {}

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  // The tab control and 分组框2 pass their children's notifications on to the window.
  static LRESULT CALLBACK containerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR id, DWORD_PTR window);
  static DWORD WINAPI installThread(LPVOID window);

  LRESULT handleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  bool onCreate();
  void onCommand(int id, HWND control, UINT code);
  LRESULT onControlColour(HWND control, HDC dc);
  void onSize(UINT state, int width, int height);
  void onDestroy();
  // A patch dropped on the window starts an install on it, unless a job runs.
  void onDropFiles(HDROP drop);

  // 按钮3's flow, also for a handed patch: the directory ensured, then the job.
  void startInstall(std::optional<HandedPatch> handed);
  void showDirectory(const Text& directory);

  WindowServices services_;
  HWND hwnd_ = nullptr;
  HWND tab_ = nullptr;             // 选择夹1
  HWND directoryGroup_ = nullptr;  // 分组框1
  HWND directoryEdit_ = nullptr;   // 编辑框1
  HWND selectButton_ = nullptr;    // 按钮2
  HWND installGroup_ = nullptr;    // 分组框2
  HWND progressBar_ = nullptr;     // 进度条2
  HWND installButton_ = nullptr;   // 按钮3
  HWND statusBar_ = nullptr;       // 状态条1
  HFONT editFont_ = nullptr;
  bool built_ = false;                       // every control made and the created event run
  std::optional<HandedPatch> initialPatch_;  // until the install show() asked for starts
  bool installBundle_ = false;               // the same for the bundled install
  std::optional<HandedPatch> handed_;        // the running job's; set only before it starts
  JobGate gate_;
  std::unique_ptr<WindowJobView> jobView_;
};

}  // namespace vardelm::ui
