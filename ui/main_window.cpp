#include "ui/main_window.h"

#include <commctrl.h>

#include <chrono>
#include <string>
#include <utility>

#include "core/platform/elevation.h"
#include "core/text/wide_text_win.h"
#include "settings/settings_backend.h"
#include "ui/control_ids.h"
#include "ui/handed_patch_win.h"

namespace vardelm::ui {
namespace {

constexpr char kCaption[] = "Quorvel补丁安装     By.Quorvel程序组";
constexpr int kWindowWidth = 450;
constexpr int kWindowHeight = 310;
constexpr DWORD kWindowStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MAXIMIZEBOX | WS_CLIPCHILDREN;

// Posted by show() so that a handed patch's install starts from the message loop.
constexpr UINT kStartHandedInstall = WM_APP + 1;
// Carries a drop's data between processes; the headers do not name it.
constexpr UINT kCopyGlobalData = 0x0049;

HFONT guiFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// The program's texts for the wide calls. Display only: a byte sequence that is not
// code page 936 (a hand-edited Config.ini) still shows, with a stand-in character.
std::wstring wide(const Text& text) { return cp936ToWideLossy(text); }

// The layout's figures are pixels at 96 DPI; at the system's DPI each is scaled by
// DPI / 96, so 100 % gives exactly the layout and 150 % the same window 1.5 times as
// large. The program is system-DPI aware (its manifest), so the DPI is fixed for its
// life and the layout is worked out once.
class Scale {
 public:
  Scale() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen) ReleaseDC(nullptr, screen);
    dpi_ = dpi > 0 ? dpi : 96;
  }
  int operator()(int pixels) const { return MulDiv(pixels, dpi_, 96); }

 private:
  int dpi_;
};

// Where a control lies in its parent's client area, in the layout's 96-DPI pixels.
struct Place {
  int left, top, width, height;
};

// A child control, hidden until the whole window is built, placed (scaled) above the
// siblings made before it, in the font given.
HWND createControl(DWORD exStyle, const wchar_t* windowClass, const Text& text, DWORD style,
                   HWND parent, int id, Place at, HFONT font) {
  const Scale px;
  HWND control = CreateWindowExW(exStyle, windowClass, wide(text).c_str(), WS_CHILD | style,
                                 px(at.left), px(at.top), px(at.width), px(at.height), parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleW(nullptr), nullptr);
  if (!control) return nullptr;
  SetWindowPos(control, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

HWND createTab(HWND parent, int id, Place at, const Text& tabText) {
  // A control parent, so Tab reaches the controls on its page.
  HWND tab = createControl(WS_EX_CONTROLPARENT, WC_TABCONTROLW, "", 0, parent, id, at, guiFont());
  if (!tab) return nullptr;
  std::wstring text = wide(tabText);
  TCITEMW item = {};
  item.mask = TCIF_TEXT;
  item.pszText = text.data();
  if (SendMessageW(tab, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)) != 0) return nullptr;
  SendMessageW(tab, TCM_SETCURSEL, 0, 0);
  return tab;
}

HWND createGroupBox(HWND parent, int id, Place at, const Text& text, DWORD exStyle = 0) {
  return createControl(exStyle, L"Button", text, BS_GROUPBOX | BS_LEFT, parent, id, at, guiFont());
}

HWND createPushButton(HWND parent, int id, Place at, const Text& text) {
  return createControl(0, L"Button", text,
                       WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER | BS_VCENTER | BS_MULTILINE, parent,
                       id, at, guiFont());
}

HWND createEdit(HWND parent, int id, Place at, HFONT font) {
  HWND edit = createControl(WS_EX_CLIENTEDGE, L"Edit", "", WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL,
                            parent, id, at, font);
  if (edit) SendMessageW(edit, EM_LIMITTEXT, 0, 0);  // 0: the system's largest limit
  return edit;
}

HWND createProgressBar(HWND parent, int id, Place at) {
  HWND bar = createControl(WS_EX_STATICEDGE, PROGRESS_CLASSW, "", 0, parent, id, at, guiFont());
  if (!bar) return nullptr;
  SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  SendMessageW(bar, PBM_SETPOS, 0, 0);
  return bar;
}

HWND createStatusBar(HWND parent, int id, Place at, const Text& rightText) {
  HWND bar = createControl(0, STATUSCLASSNAMEW, "", SBARS_SIZEGRIP | CCS_BOTTOM, parent, id, at,
                           guiFont());
  if (!bar) return nullptr;
  const Scale px;
  int rightEdges[2] = {px(320), px(470)};
  if (!SendMessageW(bar, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(rightEdges))) return nullptr;
  const std::wstring right = wide(rightText);
  SendMessageW(bar, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(L""));
  SendMessageW(bar, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(right.c_str()));
  return bar;
}

// Height -16 at 96 DPI (characters 16 pixels high, scaled like the layout), normal
// weight, the face left to the system.
HFONT createEditFont() {
  LOGFONTW font = {};
  font.lfHeight = Scale()(-16);
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfOutPrecision = OUT_DEFAULT_PRECIS;
  font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  font.lfQuality = PROOF_QUALITY;
  font.lfPitchAndFamily = DEFAULT_PITCH;
  return CreateFontIndirectW(&font);
}

}  // namespace

WindowServices::WindowServices(InstallDirectory& directory, Text programFolder)
    : restoreDirectory([&directory](const ShowDirectory& show) { directory.restore(show); }),
      selectDirectory([&directory](const ShowDirectory& show) { directory.select(show); }),
      ensureDirectory([&directory](const ShowDirectory& show) { return directory.ensure(show); }),
      installDirectory([&directory] { return directory.currentPath(); }),
      programDirectory(std::move(programFolder)) {}

MainWindow* MainWindow::create(HINSTANCE instance, WindowServices services) {
  INITCOMMONCONTROLSEX controls = {sizeof controls,
                                   ICC_TAB_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);

  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  const std::wstring className = wide(kMainWindowClass);
  const std::wstring iconName = wide(kIconResource);
  wc.lpszClassName = className.c_str();
  wc.hIcon = static_cast<HICON>(LoadImageW(instance, iconName.c_str(), IMAGE_ICON,
                                           GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON),
                                           LR_DEFAULTCOLOR));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, iconName.c_str(), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;

  // The window outlives the message loop: a job may still be running when it ends.
  auto* window = new MainWindow(std::move(services));
  const Scale px;
  const int width = px(kWindowWidth);
  const int height = px(kWindowHeight);
  // Divisions truncate toward zero, as C++ integer division does.
  const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  if (!CreateWindowExW(0, className.c_str(), wide(kCaption).c_str(), kWindowStyle, left, top, width,
                       height, nullptr, nullptr, instance, window)) {
    delete window;
    return nullptr;
  }
  return window;
}

void MainWindow::show(std::optional<HandedPatch> initialPatch, bool installBundle) {
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
  installBundle_ = installBundle && !initialPatch && !services_.bundlePath.empty();
  if (!initialPatch && !installBundle_) return;
  initialPatch_ = std::move(initialPatch);
  PostMessageW(hwnd_, kStartHandedInstall, 0, 0);
}

int MainWindow::runMessageLoop() {
  MSG msg;
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
    if (got == -1) return 0;
    if (translateKey(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

bool MainWindow::translateKey(MSG& msg) {
  if (!IsWindow(hwnd_)) return false;
  if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE &&
      (msg.hwnd == hwnd_ || IsChild(hwnd_, msg.hwnd))) {
    SendMessageW(hwnd_, WM_CLOSE, 0, 0);
    return true;
  }
  return IsDialogMessageW(hwnd_, &msg) != FALSE;
}

void MainWindow::waitForInstall() {
  gate_.close();
  // The job moves the bar with SendMessageW; answer it so the write can finish.
  while (!gate_.waitUntilWritten(std::chrono::milliseconds(20))) {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

LRESULT CALLBACK MainWindow::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* window =
        static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    window->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!window) return DefWindowProcW(hwnd, msg, wParam, lParam);
  return window->handleMessage(msg, wParam, lParam);
}

LRESULT CALLBACK MainWindow::containerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                           UINT_PTR id, DWORD_PTR window) {
  switch (msg) {
    case WM_COMMAND:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      return reinterpret_cast<MainWindow*>(window)->handleMessage(msg, wParam, lParam);
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, containerProc, id);
      break;
  }
  return DefSubclassProc(hwnd, msg, wParam, lParam);
}

LRESULT MainWindow::handleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      return onCreate() ? 0 : -1;
    case WM_COMMAND:
      onCommand(LOWORD(wParam), reinterpret_cast<HWND>(lParam), HIWORD(wParam));
      return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      return onControlColour(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam));
    case WM_SIZE:
      onSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_DROPFILES:
      onDropFiles(reinterpret_cast<HDROP>(wParam));
      return 0;
    case kStartHandedInstall: {
      std::optional<HandedPatch> patch = std::move(initialPatch_);
      initialPatch_.reset();
      const bool bundle = installBundle_;
      installBundle_ = false;
      if (patch || bundle) startInstall(std::move(patch));
      return 0;
    }
    case WM_DESTROY:
      onDestroy();
      return 0;
    case WM_NCDESTROY:
      if (editFont_) DeleteObject(editFont_);
      editFont_ = nullptr;
      break;
  }
  return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

bool MainWindow::onCreate() {
  editFont_ = createEditFont();
  if (!editFont_) return false;

  // From the last of the layout's rows to the first, each above those made before it.
  tab_ = createTab(hwnd_, kTabId, Place{10, 10, 415, 250}, "补丁安装");
  if (!tab_) return false;
  directoryGroup_ =
      createGroupBox(tab_, kDirectoryGroupId, Place{27, 36, 350, 80}, "Vardelm的安装目录");
  directoryEdit_ = createEdit(tab_, kDirectoryEditId, Place{38, 66, 256, 30}, editFont_);
  selectButton_ = createPushButton(tab_, kSelectButtonId, Place{300, 65, 60, 30}, "选择");
  // A control parent too, so Tab reaches 按钮3 inside it.
  installGroup_ = createGroupBox(tab_, kInstallGroupId, Place{26, 144, 350, 80}, "补丁安装",
                                 WS_EX_CONTROLPARENT);
  progressBar_ = createProgressBar(tab_, kProgressBarId, Place{36, 181, 258, 16});
  if (!directoryGroup_ || !directoryEdit_ || !selectButton_ || !installGroup_ || !progressBar_)
    return false;
  installButton_ =
      createPushButton(installGroup_, kInstallButtonId, Place{274, 28, 60, 30}, "安装");
  statusBar_ = createStatusBar(hwnd_, kStatusBarId, Place{0, 264, 444, 20}, "Quorvel【程序组】");
  if (!installButton_ || !statusBar_) return false;

  // Clicks on the buttons inside reach these parents first.
  const auto self = reinterpret_cast<DWORD_PTR>(this);
  if (!SetWindowSubclass(tab_, containerProc, kTabId, self) ||
      !SetWindowSubclass(installGroup_, containerProc, kInstallGroupId, self))
    return false;

  for (HWND control : {tab_, directoryGroup_, directoryEdit_, selectButton_, installGroup_,
                       progressBar_, installButton_, statusBar_})
    ShowWindow(control, SW_SHOWNA);

  jobView_ = std::make_unique<WindowJobView>(hwnd_, installButton_, progressBar_);

  DragAcceptFiles(hwnd_, TRUE);
  // An elevated window would otherwise refuse drops from Explorer, which runs with less.
  // Without the filter (an older system) drops still reach a window that is not elevated.
  for (UINT message : {UINT{WM_DROPFILES}, UINT{WM_COPYDATA}, kCopyGlobalData})
    ChangeWindowMessageFilterEx(hwnd_, message, MSGFLT_ALLOW, nullptr);

  // The created event.
  services_.restoreDirectory([this](const Text& directory) { showDirectory(directory); });
  built_ = true;
  return true;
}

void MainWindow::onCommand(int id, HWND, UINT code) {
  if (code != BN_CLICKED) return;
  if (id == kSelectButtonId)
    services_.selectDirectory([this](const Text& directory) { showDirectory(directory); });
  else if (id == kInstallButtonId)
    startInstall(std::nullopt);
}

LRESULT MainWindow::onControlColour(HWND control, HDC dc) {
  if (control == directoryEdit_) {
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkColor(dc, RGB(255, 255, 255));
    return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
  }
  // The group boxes' captions.
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

void MainWindow::onSize(UINT, int, int) {
  // The status bar docks itself along the bottom when told of the new size.
  if (statusBar_) SendMessageW(statusBar_, WM_SIZE, 0, 0);
}

void MainWindow::onDestroy() {
  // From here on a running job leaves the window alone.
  gate_.close();
  // A window that failed to build ends no loop: there is none yet, and a quit message
  // left behind would close the box that reports the failure.
  if (built_) PostQuitMessage(0);
}

void MainWindow::onDropFiles(HDROP drop) {
  std::optional<HandedPatch> patch = handedPatchFromDrop(drop);
  DragFinish(drop);
  // A disabled window has a modal dialog of its own open (the folder browser of 按钮2),
  // which a job must not start under.
  if (patch && IsWindowEnabled(hwnd_)) startInstall(std::move(patch));
}

void MainWindow::startInstall(std::optional<HandedPatch> handed) {
  // A click queued before the button was disabled, a BM_CLICK, or a drop while a job
  // runs, still arrives here.
  if (!gate_.tryStart()) return;
  if (!services_.ensureDirectory([this](const Text& directory) { showDirectory(directory); })) {
    gate_.finish();
    return;
  }
  EnableWindow(installButton_, FALSE);
  handed_ = std::move(handed);
  HANDLE thread = CreateThread(nullptr, 0, installThread, this, 0, nullptr);
  if (!thread) {
    EnableWindow(installButton_, TRUE);
    gate_.finish();
    return;
  }
  CloseHandle(thread);
}

DWORD WINAPI MainWindow::installThread(LPVOID param) {
  auto* window = static_cast<MainWindow*>(param);
  JobSettings settings;
  settings.programDirectory = window->services_.programDirectory;
  settings.installDirectory = window->services_.installDirectory;
  settings.fileSystem = &platformFileSystem();
  settings.canElevate = canElevate;
  settings.bundlePath = window->services_.bundlePath;
  settings.relaunchElevated = [](const Text& patchPath) {
    const Text program = platformProgramPath();
    return program.empty() ? Relaunch::Failed : startElevated(program, patchPath);
  };
  runInstallJob(*window->jobView_, window->gate_, settings, window->handed_);
  return 0;
}

void MainWindow::showDirectory(const Text& directory) {
  SetWindowTextW(directoryEdit_, wide(directory).c_str());
}

}  // namespace vardelm::ui
