// MainWindow: the program's one window, its nine controls, and the three events it
// answers (created, 选择 clicked, 安装 clicked).
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "core/bytes.h"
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
  // The directory's three flows, and current() for the job. The directory must outlive
  // every job the window starts.
  WindowServices(InstallDirectory& directory, Text programDirectory);

  std::function<void(const ShowDirectory&)> restoreDirectory;  // the created event
  std::function<void(const ShowDirectory&)> selectDirectory;   // 按钮2
  std::function<bool(const ShowDirectory&)> ensureDirectory;   // 按钮3, before a job
  std::function<Text()> installDirectory;                      // read by the job
  Text programDirectory;
};

class MainWindow {
 public:
  // Builds the window hidden, centred, with its controls, and runs the created event.
  // Null when the window could not be created.
  static MainWindow* create(HINSTANCE instance, WindowServices services);

  HWND hwnd() const { return hwnd_; }
  void show();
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

  void onInstallClicked();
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
  bool built_ = false;  // every control made and the created event run
  JobGate gate_;
  std::unique_ptr<WindowJobView> jobView_;
};

}  // namespace vardelm::ui
