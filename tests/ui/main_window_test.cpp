// The main window, built in this process with stand-in settings: its layout, styles,
// texts and fonts, its keys, and what its two buttons start.
#include "ui/main_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/install/install_outcome.h"
#include "core/text/wide_text_win.h"
#include "tests/support/fixtures.h"
#include "ui/control_ids.h"
#include "ui/job_view_win.h"

namespace vardelm::ui {
namespace {

constexpr char kRemembered[] = "D:\\游戏\\仙剑";

std::string windowText(HWND hwnd) {
  char buf[512] = {};
  GetWindowTextA(hwnd, buf, sizeof buf);
  return buf;
}

std::string className(HWND hwnd) {
  char buf[256] = {};
  GetClassNameA(hwnd, buf, sizeof buf);
  return buf;
}

// A control's place in its parent's client area: left, top, width, height.
RECT placeInParent(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Answers messages (the job's EnableWindow and the like) until done() or the timeout.
bool pumpUntil(MainWindow* window, const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (window && window->translateKey(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    Sleep(10);
  }
  return true;
}

// The visible dialogs of this process other than the main window (the job's Open dialog).
std::vector<HWND> openDialogs() {
  std::vector<HWND> found;
  EnumWindows(
      [](HWND hwnd, LPARAM out) -> BOOL {
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        if (pid == GetCurrentProcessId() && IsWindowVisible(hwnd) && className(hwnd) == "#32770")
          reinterpret_cast<std::vector<HWND>*>(out)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WindowServices services;
    services.restoreDirectory = [this](const WindowServices::ShowDirectory& show) {
      ++restores_;
      HWND w = FindWindowA(kMainWindowClass, nullptr);
      visibleAtRestore_ = w && IsWindowVisible(w);
      show(kRemembered);
    };
    services.selectDirectory = [this](const WindowServices::ShowDirectory& show) {
      ++selects_;
      show("E:\\other");
    };
    services.ensureDirectory = [this](const WindowServices::ShowDirectory&) {
      ++ensures_;
      return ensureAnswer_;
    };
    services.installDirectory = [this] { return installDirectory_; };
    char cwd[MAX_PATH] = {};
    GetCurrentDirectoryA(sizeof cwd, cwd);
    services.programDirectory = cwd;
    window_ = MainWindow::create(GetModuleHandleA(nullptr), services);
    ASSERT_NE(window_, nullptr);
    hwnd_ = window_->hwnd();
    tab_ = GetDlgItem(hwnd_, kTabId);
    installGroup_ = GetDlgItem(tab_, kInstallGroupId);
    edit_ = GetDlgItem(tab_, kDirectoryEditId);
    select_ = GetDlgItem(tab_, kSelectButtonId);
    install_ = GetDlgItem(installGroup_, kInstallButtonId);
    progress_ = GetDlgItem(tab_, kProgressBarId);
    status_ = GetDlgItem(hwnd_, kStatusBarId);
  }

  void TearDown() override {
    if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
    window_->waitForInstall();
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  MainWindow* window_ = nullptr;
  HWND hwnd_ = nullptr, tab_ = nullptr, installGroup_ = nullptr, edit_ = nullptr, select_ = nullptr,
       install_ = nullptr, progress_ = nullptr, status_ = nullptr;
  int restores_ = 0, selects_ = 0, ensures_ = 0;
  bool ensureAnswer_ = true;
  bool visibleAtRestore_ = true;
  Text installDirectory_ = "C:\\nowhere";
};

TEST_F(MainWindowTest, IsBuiltHiddenCentredAndShowsTheRememberedDirectory) {
  EXPECT_EQ(restores_, 1);
  EXPECT_FALSE(visibleAtRestore_) << "the created event runs before the window is shown";
  EXPECT_FALSE(IsWindowVisible(hwnd_));
  EXPECT_EQ(windowText(edit_), kRemembered);
  window_->show();
  EXPECT_TRUE(IsWindowVisible(hwnd_));
  EXPECT_TRUE(IsWindowEnabled(hwnd_));

  RECT r;
  GetWindowRect(hwnd_, &r);
  EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - 450) / 2);
  EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - 310) / 2);
  EXPECT_EQ(r.right - r.left, 450);
  EXPECT_EQ(r.bottom - r.top, 310);
}

TEST_F(MainWindowTest, FrameCaptionAndClass) {
  EXPECT_EQ(windowText(hwnd_), "Quorvel补丁安装     By.Quorvel程序组");
  const LONG_PTR style = GetWindowLongPtrA(hwnd_, GWL_STYLE);
  for (LONG_PTR bit : {LONG_PTR{WS_CAPTION}, LONG_PTR{WS_SYSMENU}, LONG_PTR{WS_MAXIMIZEBOX},
                       LONG_PTR{WS_CLIPCHILDREN}})
    EXPECT_EQ(style & bit, bit) << std::hex << bit;
  for (LONG_PTR bit :
       {LONG_PTR{WS_THICKFRAME}, LONG_PTR{WS_MINIMIZEBOX}, LONG_PTR{WS_CHILD}, LONG_PTR{WS_POPUP}})
    EXPECT_EQ(style & bit, 0) << std::hex << bit;
  EXPECT_EQ(GetWindowLongPtrA(hwnd_, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  EXPECT_EQ(GetWindow(hwnd_, GW_OWNER), nullptr);
  EXPECT_EQ(GetClassLongPtrA(hwnd_, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);
}

TEST_F(MainWindowTest, ControlsLieWhereTheLayoutPutsThem) {
  struct Case {
    int id;
    HWND parent;
    const char* windowClass;
    RECT place;  // left, top, width, height
    const char* text;
    bool tabStop;
  };
  const Case cases[] = {
      {kInstallButtonId, installGroup_, "Button", {274, 28, 60, 30}, "安装", true},
      {kProgressBarId, tab_, PROGRESS_CLASSA, {36, 181, 258, 16}, "", false},
      {kInstallGroupId, tab_, "Button", {26, 144, 350, 80}, "补丁安装", false},
      {kSelectButtonId, tab_, "Button", {300, 65, 60, 30}, "选择", true},
      {kDirectoryEditId, tab_, "Edit", {38, 66, 256, 30}, kRemembered, true},
      {kDirectoryGroupId, tab_, "Button", {27, 36, 350, 80}, "Vardelm的安装目录", false},
      {kTabId, hwnd_, WC_TABCONTROLA, {10, 10, 415, 250}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HWND control = GetDlgItem(c.parent, c.id);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(GetParent(control), c.parent);
    EXPECT_EQ(className(control), c.windowClass);
    const RECT at = placeInParent(control);
    EXPECT_EQ(at.left, c.place.left);
    EXPECT_EQ(at.top, c.place.top);
    EXPECT_EQ(at.right, c.place.right);
    EXPECT_EQ(at.bottom, c.place.bottom);
    EXPECT_EQ(windowText(control), c.text);
    const LONG_PTR style = GetWindowLongPtrA(control, GWL_STYLE);
    EXPECT_EQ((style & WS_TABSTOP) != 0, c.tabStop);
    EXPECT_TRUE(style & WS_VISIBLE);
    EXPECT_TRUE(IsWindowEnabled(control));
  }
}

TEST_F(MainWindowTest, StatusBarIsDockedAlongTheBottomWithTwoParts) {
  EXPECT_EQ(GetParent(status_), hwnd_);
  EXPECT_EQ(className(status_), STATUSCLASSNAMEA);
  const LONG_PTR style = GetWindowLongPtrA(status_, GWL_STYLE);
  EXPECT_EQ(style & SBARS_SIZEGRIP, SBARS_SIZEGRIP);
  EXPECT_EQ(style & CCS_BOTTOM, CCS_BOTTOM);
  RECT client;
  GetClientRect(hwnd_, &client);
  const RECT at = placeInParent(status_);
  EXPECT_EQ(at.left, 0);
  EXPECT_EQ(at.right, client.right);
  EXPECT_EQ(at.top + at.bottom, client.bottom);

  int edges[4] = {};
  ASSERT_EQ(SendMessageA(status_, SB_GETPARTS, 4, reinterpret_cast<LPARAM>(edges)), 2);
  EXPECT_EQ(edges[0], 320);
  EXPECT_EQ(edges[1], 470);
  char text[64] = {};
  SendMessageA(status_, SB_GETTEXTA, 0, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, "");
  SendMessageA(status_, SB_GETTEXTA, 1, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, "Quorvel【程序组】");
}

TEST_F(MainWindowTest, EarlierRowsLieAboveLaterOnes) {
  auto childIds = [](HWND parent) {
    std::vector<int> ids;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
      ids.push_back(GetDlgCtrlID(c));
    return ids;
  };
  EXPECT_EQ(childIds(hwnd_), (std::vector<int>{kStatusBarId, kTabId}));
  EXPECT_EQ(childIds(tab_), (std::vector<int>{kProgressBarId, kInstallGroupId, kSelectButtonId,
                                              kDirectoryEditId, kDirectoryGroupId}));
  EXPECT_EQ(childIds(installGroup_), (std::vector<int>{kInstallButtonId}));
}

TEST_F(MainWindowTest, ControlSettings) {
  const auto guiFont = reinterpret_cast<LRESULT>(GetStockObject(DEFAULT_GUI_FONT));
  for (HWND c :
       {tab_, GetDlgItem(tab_, kDirectoryGroupId), installGroup_, select_, install_, status_})
    EXPECT_EQ(SendMessageA(c, WM_GETFONT, 0, 0), guiFont) << GetDlgCtrlID(c);

  for (HWND group : {GetDlgItem(tab_, kDirectoryGroupId), installGroup_}) {
    const LONG_PTR style = GetWindowLongPtrA(group, GWL_STYLE);
    EXPECT_EQ(style & BS_TYPEMASK, BS_GROUPBOX);
    EXPECT_EQ(style & BS_CENTER, BS_LEFT);
  }
  for (HWND button : {select_, install_}) {
    const LONG_PTR style = GetWindowLongPtrA(button, GWL_STYLE);
    EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON) << "neither is a default button";
    EXPECT_EQ(style & (BS_CENTER | BS_VCENTER | BS_MULTILINE),
              BS_CENTER | BS_VCENTER | BS_MULTILINE);
    EXPECT_EQ(style & (BS_BITMAP | BS_ICON), 0);
  }

  // The edit box: sunken, single line, typing allowed, no limit but the system's.
  const LONG_PTR editStyle = GetWindowLongPtrA(edit_, GWL_STYLE);
  EXPECT_TRUE(GetWindowLongPtrA(edit_, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
  EXPECT_TRUE(editStyle & ES_AUTOHSCROLL);
  for (LONG_PTR bit : {ES_MULTILINE, ES_READONLY, ES_PASSWORD, ES_UPPERCASE, ES_LOWERCASE,
                       ES_NOHIDESEL, ES_NUMBER, ES_CENTER, ES_RIGHT})
    EXPECT_EQ(editStyle & bit, 0) << std::hex << bit;
  EXPECT_GT(SendMessageA(edit_, EM_GETLIMITTEXT, 0, 0), 0x7FFF0000);
  LOGFONTA font = {};
  ASSERT_NE(GetObjectA(reinterpret_cast<HFONT>(SendMessageA(edit_, WM_GETFONT, 0, 0)), sizeof font,
                       &font),
            0);
  EXPECT_EQ(font.lfHeight, -16);
  EXPECT_EQ(font.lfWidth, 0);
  EXPECT_EQ(font.lfWeight, FW_NORMAL);
  EXPECT_EQ(font.lfItalic | font.lfUnderline | font.lfStrikeOut, 0);
  EXPECT_EQ(font.lfCharSet, DEFAULT_CHARSET);
  EXPECT_EQ(font.lfQuality, PROOF_QUALITY);
  EXPECT_STREQ(font.lfFaceName, "");

  // The progress bar: blocks, thin edge, 0 to 100 from 0; positions outside are clamped.
  const LONG_PTR barStyle = GetWindowLongPtrA(progress_, GWL_STYLE);
  EXPECT_EQ(barStyle & (PBS_SMOOTH | PBS_VERTICAL), 0);
  EXPECT_TRUE(GetWindowLongPtrA(progress_, GWL_EXSTYLE) & WS_EX_STATICEDGE);
  EXPECT_EQ(SendMessageA(progress_, PBM_GETRANGE, TRUE, 0), 0);
  EXPECT_EQ(SendMessageA(progress_, PBM_GETRANGE, FALSE, 0), 100);
  EXPECT_EQ(SendMessageA(progress_, PBM_GETPOS, 0, 0), 0);
  SendMessageA(progress_, PBM_SETPOS, 150, 0);
  EXPECT_EQ(SendMessageA(progress_, PBM_GETPOS, 0, 0), 100);
  SendMessageA(progress_, PBM_SETPOS, static_cast<WPARAM>(-5), 0);
  EXPECT_EQ(SendMessageA(progress_, PBM_GETPOS, 0, 0), 0);

  // One tab, selected.
  EXPECT_EQ(SendMessageA(tab_, TCM_GETITEMCOUNT, 0, 0), 1);
  EXPECT_EQ(SendMessageA(tab_, TCM_GETCURSEL, 0, 0), 0);
  char tabText[64] = {};
  TCITEMA item = {};
  item.mask = TCIF_TEXT;
  item.pszText = tabText;
  item.cchTextMax = sizeof tabText;
  ASSERT_TRUE(SendMessageA(tab_, TCM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  EXPECT_STREQ(tabText, "补丁安装");
  EXPECT_EQ(GetWindowLongPtrA(tab_, GWL_STYLE) & (TCS_MULTILINE | TCS_BOTTOM | TCS_VERTICAL), 0);
}

TEST_F(MainWindowTest, EscClosesTheWindowWhicheverControlHasTheFocus) {
  for (int target : {0, 1, 2, 3}) {
    SCOPED_TRACE(target);
    if (target > 0) SetUp();
    window_->show();
    SetForegroundWindow(hwnd_);
    HWND focus = target == 0 ? edit_ : target == 1 ? select_ : target == 2 ? install_ : hwnd_;
    SetFocus(focus);
    PostMessageA(focus, WM_KEYDOWN, VK_ESCAPE, 0);
    // Should the key go unanswered, the loop still ends, with another code.
    SetTimer(nullptr, 0, 10000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(99); });
    EXPECT_EQ(window_->runMessageLoop(), 0);
    EXPECT_FALSE(IsWindow(hwnd_));
  }
}

TEST_F(MainWindowTest, TabMovesTheFocusAmongTheThreeControls) {
  window_->show();
  SetForegroundWindow(hwnd_);
  SetFocus(edit_);
  std::vector<HWND> seen;
  for (int i = 0; i < 3; ++i) {
    HWND before = GetFocus();
    PostMessageA(before, WM_KEYDOWN, VK_TAB, 0);
    ASSERT_TRUE(pumpUntil(
        window_, [&] { return GetFocus() != before; }, std::chrono::seconds(5)));
    seen.push_back(GetFocus());
  }
  EXPECT_EQ(seen.back(), edit_) << "three presses come back to where they began";
  std::sort(seen.begin(), seen.end());
  std::vector<HWND> focusable = {edit_, select_, install_};
  std::sort(focusable.begin(), focusable.end());
  EXPECT_EQ(seen, focusable);
}

TEST_F(MainWindowTest, SelectRunsTheSelectFlow) {
  SendMessageA(select_, BM_CLICK, 0, 0);
  EXPECT_EQ(selects_, 1);
  EXPECT_EQ(windowText(edit_), "E:\\other");
  EXPECT_EQ(ensures_, 0);
}

TEST_F(MainWindowTest, InstallWithoutADirectoryStartsNoJob) {
  ensureAnswer_ = false;
  SendMessageA(install_, BM_CLICK, 0, 0);
  SendMessageA(install_, BM_CLICK, 0, 0);
  EXPECT_EQ(ensures_, 2) << "each press asks again";
  EXPECT_TRUE(IsWindowEnabled(install_));
  EXPECT_TRUE(pumpUntil(window_, [] { return true; }));
  EXPECT_TRUE(openDialogs().empty());
}

TEST_F(MainWindowTest, ASecondPressNeverStartsASecondJob) {
  window_->show();
  SendMessageA(install_, BM_CLICK, 0, 0);
  EXPECT_EQ(ensures_, 1);
  EXPECT_FALSE(IsWindowEnabled(install_)) << "the click handler disables 安装 itself";
  // A click that reaches the handler anyway (queued before, or a BM_CLICK).
  EnableWindow(install_, TRUE);
  SendMessageA(install_, BM_CLICK, 0, 0);
  EXPECT_EQ(ensures_, 1) << "the running job keeps the handler from going on";

  ASSERT_TRUE(pumpUntil(window_, [] { return openDialogs().size() == 1; }));
  EXPECT_FALSE(IsWindowEnabled(install_));
  PostMessageA(openDialogs()[0], WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(pumpUntil(window_, [&] { return IsWindowEnabled(install_) != FALSE; }));
  ASSERT_TRUE(pumpUntil(window_, [] { return openDialogs().empty(); }));

  // Once the job has ended, the next press starts one again.
  ASSERT_TRUE(pumpUntil(window_, [&] {
    SendMessageA(install_, BM_CLICK, 0, 0);
    return ensures_ == 2;
  }));
  ASSERT_TRUE(pumpUntil(window_, [] { return openDialogs().size() == 1; }));
  PostMessageA(openDialogs()[0], WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(pumpUntil(window_, [&] { return IsWindowEnabled(install_) != FALSE; }));
}

std::wstring wide(const Text& text) { return cp936ToWide(text).value_or(L""); }

// A drop as Explorer hands it over: a DROPFILES block of wide paths, each ended by a
// zero, the list by another.
HDROP makeDrop(const std::vector<std::wstring>& files) {
  size_t chars = 1;
  for (const std::wstring& f : files) chars += f.size() + 1;
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  auto* at = reinterpret_cast<wchar_t*>(drop + 1);
  for (const std::wstring& f : files) at = std::copy(f.begin(), f.end(), at) + 1;
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

// The file-name field of an Open dialog (inside control 0x47C).
HWND fileNameField(HWND dialog) {
  HWND combo = GetDlgItem(dialog, 0x47C);
  HWND edit = FindWindowExA(combo, nullptr, "Edit", nullptr);
  if (!edit)
    edit =
        FindWindowExA(FindWindowExA(combo, nullptr, "ComboBox", nullptr), nullptr, "Edit", nullptr);
  return edit;
}

HWND dialogButton(HWND dialog, int id) {
  for (HWND b = nullptr; (b = FindWindowExA(dialog, b, "Button", nullptr));)
    if (GetDlgCtrlID(b) == id) return b;
  return nullptr;
}

// Drops are sent inside this process: Wine does not carry another process's drop data.
class WindowDropTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    installDirectory_ = game_.text();
    test::writeFile(game_.file("Data.qpk"), test::archiveBytes({{"a.dat", 1, 2, 3}}));
    original_ = test::readFile(game_.file("Data.qpk"));
    folder_ = downloads_.text() + "\\补丁 下载";
    ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
    patch_ = folder_ + "\\新补丁.patch";
    test::writeFile(patch_, test::patchBytes(1, test::toBytes("NEWDATA"), "a.dat|0|10|11\r\n"));
    window_->show();
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    // The Open dialog moves the current directory into the folder; give it back.
    SetCurrentDirectoryW(cwd_.c_str());
  }

  // The visible message box's text once it shows, then OK pressed on it.
  std::string answerBox() {
    HWND box = nullptr;
    pumpUntil(window_, [&] {
      for (HWND d : openDialogs())
        if (GetDlgItem(d, 0xFFFF)) box = d;
      return box != nullptr;
    });
    if (!box) return "no box";
    const std::string text = windowText(GetDlgItem(box, 0xFFFF));
    PostMessageA(dialogButton(box, IDOK), BM_CLICK, 0, 0);
    pumpUntil(window_, [&] { return !IsWindow(box); });
    return text;
  }

  std::wstring cwd_ = std::filesystem::current_path().wstring();
  test::TempDir game_, downloads_;
  Bytes original_;
  Text folder_, patch_;  // code page 936
};

// Drops are accepted, except while the window is disabled under a dialog of its own (the
// folder browser that 选择 opens).
TEST_F(WindowDropTest, TheWindowAcceptsDropsUnlessADialogOfItsOwnIsOpen) {
  EXPECT_TRUE(GetWindowLongPtrA(hwnd_, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  EnableWindow(hwnd_, FALSE);
  SendMessageW(hwnd_, WM_DROPFILES, reinterpret_cast<WPARAM>(makeDrop({wide(patch_)})), 0);
  EnableWindow(hwnd_, TRUE);
  EXPECT_EQ(ensures_, 0);
  EXPECT_TRUE(pumpUntil(window_, [] { return true; }));
  EXPECT_TRUE(openDialogs().empty());
}

// A dropped patch starts 按钮3's flow with the dialog on that patch; a second drop while
// the job runs does nothing; 打开 installs the dropped patch.
TEST_F(WindowDropTest, ADroppedPatchOpensTheDialogOnItAndInstallsOnceConfirmed) {
  SendMessageW(hwnd_, WM_DROPFILES, reinterpret_cast<WPARAM>(makeDrop({wide(patch_)})), 0);
  EXPECT_EQ(ensures_, 1) << "the directory is ensured first";
  ASSERT_TRUE(pumpUntil(window_, [] { return openDialogs().size() == 1; }));
  HWND dialog = openDialogs()[0];
  EXPECT_FALSE(IsWindowEnabled(install_));

  const Text other = folder_ + "\\另一个.patch";
  test::writeFile(other, "any bytes");
  SendMessageW(hwnd_, WM_DROPFILES, reinterpret_cast<WPARAM>(makeDrop({wide(other)})), 0);
  EXPECT_EQ(ensures_, 1) << "a drop while a job runs starts nothing";

  HWND field = fileNameField(dialog);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(windowText(field), "新补丁.patch");
  // The dialog is a wide one: its CDM_ answers are UTF-16.
  wchar_t folder[MAX_PATH] = {};
  SendMessageW(dialog, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(folder));
  EXPECT_EQ(wideToCp936(folder), folder_);

  PostMessageA(dialogButton(dialog, IDOK), BM_CLICK, 0, 0);
  EXPECT_EQ(answerBox(), texts::kInstalled);
  ASSERT_TRUE(pumpUntil(window_, [&] { return IsWindowEnabled(install_) != FALSE; }));
  EXPECT_EQ(test::readFile(game_.file("Data.qpk")).size(), original_.size() + 7);
  EXPECT_TRUE(openDialogs().empty());
}

// Cancel in the dialog ends the job quietly; a path code page 936 cannot write (한 is
// Korean; € would become the byte 0x80) is refused as a failed dialog, with no dialog.
TEST_F(WindowDropTest, ACancelledOrUnwritableDropInstallsNothing) {
  SendMessageW(hwnd_, WM_DROPFILES, reinterpret_cast<WPARAM>(makeDrop({wide(patch_)})), 0);
  ASSERT_TRUE(pumpUntil(window_, [] { return openDialogs().size() == 1; }));
  PostMessageA(openDialogs()[0], WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(pumpUntil(window_, [&] { return IsWindowEnabled(install_) != FALSE; }));
  ASSERT_TRUE(pumpUntil(window_, [] { return openDialogs().empty(); }));

  for (const wchar_t* name : {L"\xD55C.patch", L"\x20AC.patch"}) {
    SCOPED_TRACE(ensures_);
    const std::wstring unwritable = wide(folder_) + L"\\" + name;
    HANDLE file = CreateFileW(unwritable.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    // The job that just ended enables 安装 a moment before it lets the next one start.
    const int before = ensures_;
    ASSERT_TRUE(pumpUntil(window_, [&] {
      SendMessageW(hwnd_, WM_DROPFILES, reinterpret_cast<WPARAM>(makeDrop({unwritable})), 0);
      return ensures_ == before + 1;
    }));
    EXPECT_EQ(answerBox(), texts::kPatchUnreadable);
    ASSERT_TRUE(pumpUntil(window_, [&] { return IsWindowEnabled(install_) != FALSE; }));
  }
  EXPECT_EQ(ensures_, 3);
  EXPECT_EQ(test::readFile(game_.file("Data.qpk")), original_);
}

// The real Open dialog, answered from a second thread as a user would: a path typed and
// OK pressed. The path crosses in UTF-16, so one longer than 260 bytes in code page 936
// (each 补 is two) but within the system's limit in characters comes back whole; one
// that code page 936 cannot write (Thai), or writes with the lead byte 0x80 (the euro
// sign), is a dialog that failed, never a path with a stand-in character.
TEST(WindowJobView, TheOpenDialogGivesTheChosenPathOrFails) {
  // The dialog moves the current directory into the folder; it is given back before the
  // folder is removed.
  wchar_t cwd[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, cwd);
  test::TempDir dir;
  const std::wstring root = cp936ToWide(dir.text()).value();
  std::string longName;
  for (int i = 0; i < 60; ++i) longName += "补";
  const Text longFolder = dir.text() + "\\" + longName + "\\" + longName;
  ASSERT_TRUE(CreateDirectoryW(cp936ToWide(dir.text() + "\\" + longName)->c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(cp936ToWide(longFolder)->c_str(), nullptr));
  for (const wchar_t* name : {L"\u0E44\u0E17\u0E22", L"\u4EF7\u683C\u20AC"})
    ASSERT_TRUE(CreateDirectoryW((root + L"\\" + name).c_str(), nullptr));
  struct Case {
    std::wstring path;
    PatchChoice::Kind kind;
  };
  const Case cases[] = {
      {root + L"\\short.patch", PatchChoice::Kind::Chosen},
      {cp936ToWide(longFolder + "\\lo.patch").value(), PatchChoice::Kind::Chosen},
      {root + L"\\\u0E44\u0E17\u0E22\\a.patch", PatchChoice::Kind::Failed},
      {root + L"\\\u4EF7\u683C\u20AC\\a.patch", PatchChoice::Kind::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.size());
    {
      std::ofstream file(std::filesystem::path(c.path), std::ios::binary);
      file << "any bytes";
      ASSERT_TRUE(file.good());
    }
    std::thread user([&] {
      std::vector<HWND> dialogs;
      for (int i = 0; i < 400 && dialogs.empty(); ++i) {
        Sleep(50);
        dialogs = openDialogs();
      }
      if (dialogs.empty()) return;
      HWND combo = GetDlgItem(dialogs[0], 0x47C);
      HWND edit = FindWindowExW(combo, nullptr, L"Edit", nullptr);
      if (!edit)
        edit = FindWindowExW(FindWindowExW(combo, nullptr, L"ComboBox", nullptr), nullptr, L"Edit",
                             nullptr);
      SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(c.path.c_str()));
      for (HWND b = nullptr; (b = FindWindowExW(dialogs[0], b, L"Button", nullptr));)
        if (GetDlgCtrlID(b) == IDOK) PostMessageW(b, BM_CLICK, 0, 0);
    });
    WindowJobView view(nullptr, nullptr, nullptr);
    const PatchChoice choice = view.askPatchPath({kPatchFilter, kDefaultPatchName, dir.text()});
    user.join();
    EXPECT_EQ(choice.kind, c.kind);
    const Text expected =
        c.kind == PatchChoice::Kind::Chosen ? wideToCp936(c.path).value() : Text();
    EXPECT_EQ(choice.path, expected);
  }
  SetCurrentDirectoryW(cwd);
}

// Starting again elevated hands the chosen patch on as the one argument, spaces and
// double-byte names intact. Under Wine "runas" starts the program at once (no prompt,
// so a declined one cannot be shown here).
TEST(StartElevated, HandsThePatchOnAsItsOneArgument) {
  test::TempDir dir;
  const std::string recorded = dir.file("arguments.txt");
  ASSERT_TRUE(SetEnvironmentVariableA("VARDELM_ARGUMENTS_FILE", recorded.c_str()));
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, sizeof self);
  const std::string bin = std::string(self).substr(0, std::string(self).find_last_of('\\') + 1);

  const Text patch = dir.file("下载 文件\v1.1 补丁.patch");
  ASSERT_EQ(startElevated(bin + "vardelm-record-arguments.exe", patch), Relaunch::Started);
  // The started program runs on its own; wait for what it wrote.
  const Bytes expected = test::toBytes(patch + "\n");
  const auto written = [&] {
    return GetFileAttributesA(recorded.c_str()) != INVALID_FILE_ATTRIBUTES &&
           test::readFile(recorded) == expected;
  };
  for (int i = 0; i < 200 && !written(); ++i) Sleep(50);
  ASSERT_NE(GetFileAttributesA(recorded.c_str()), INVALID_FILE_ATTRIBUTES)
      << "the program was not started";
  EXPECT_EQ(test::readFile(recorded), expected);

  EXPECT_EQ(startElevated(dir.file("no such program.exe"), patch), Relaunch::Failed);
  SetEnvironmentVariableA("VARDELM_ARGUMENTS_FILE", nullptr);
}

// A window that cannot be built: create gives null, runs no created event, and leaves
// neither a window nor a quit message behind (one would close the box that tells the
// user; Wine sends no WM_DESTROY here, so under Wine that last check cannot fail).
TEST(MainWindowFailure, ARefusedControlFailsTheWholeWindow) {
  static int refuseId;
  for (int id : {kTabId, kDirectoryEditId, kInstallButtonId, kStatusBarId}) {
    SCOPED_TRACE(id);
    refuseId = id;
    HHOOK hook = SetWindowsHookExA(
        WH_CBT,
        [](int code, WPARAM wParam, LPARAM lParam) -> LRESULT {
          if (code == HCBT_CREATEWND) {
            const auto* create = reinterpret_cast<CBT_CREATEWNDA*>(lParam)->lpcs;
            if ((create->style & WS_CHILD) && reinterpret_cast<INT_PTR>(create->hMenu) == refuseId)
              return 1;
          }
          return CallNextHookEx(nullptr, code, wParam, lParam);
        },
        nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    int restores = 0;
    WindowServices services;
    services.restoreDirectory = [&](const WindowServices::ShowDirectory&) { ++restores; };
    MainWindow* window = MainWindow::create(GetModuleHandleA(nullptr), services);
    UnhookWindowsHookEx(hook);
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(restores, 0);
    EXPECT_EQ(FindWindowA(kMainWindowClass, nullptr), nullptr);
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  }
}

}  // namespace
}  // namespace vardelm::ui
