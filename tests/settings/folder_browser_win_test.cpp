// Under Wine: the real folder browser, answered from a second thread of this process as a
// user would, and the program's windows disabled while it is open and given back their
// states afterwards.
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <ole2.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/text/wide_text_win.h"
#include "settings/install_directory.h"
#include "tests/settings/fakes.h"
#include "tests/support/fixtures.h"

namespace vardelm {
namespace {

struct Found {
  HWND dialog = nullptr;
};

BOOL CALLBACK findBrowser(HWND window, LPARAM param) {
  char cls[64] = {};
  GetClassNameA(window, cls, sizeof cls);
  if (std::string(cls) == "#32770" && IsWindowVisible(window)) {
    reinterpret_cast<Found*>(param)->dialog = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK findText(HWND window, LPARAM param) {
  wchar_t text[256] = {};
  GetWindowTextW(window, text, static_cast<int>(std::size(text)));
  auto* wanted = reinterpret_cast<std::pair<std::wstring, bool>*>(param);
  if (wanted->first == text) wanted->second = true;
  return TRUE;
}

std::wstring wide(const std::string& cp936) {
  auto text = cp936ToWide(cp936);
  if (!text) ADD_FAILURE() << "not code page 936";
  return text.value_or(L"");
}

LRESULT CALLBACK plainWindow(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return DefWindowProcA(w, m, wp, lp);
}

class FolderBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    WNDCLASSA wc = {};
    wc.lpfnWndProc = plainWindow;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "VardelmBrowserTest";
    RegisterClassA(&wc);
    main_ = CreateWindowA(wc.lpszClassName, "main", WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr,
                          nullptr, wc.hInstance, nullptr);
    other_ = CreateWindowA(wc.lpszClassName, "other", WS_OVERLAPPEDWINDOW, 30, 30, 300, 200,
                           nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_TRUE(main_ && other_);
    EnableWindow(other_, FALSE);  // disabled before: stays disabled after
    ShowWindow(main_, SW_SHOW);
    SetForegroundWindow(main_);
    SetActiveWindow(main_);
  }
  void TearDown() override {
    DestroyWindow(main_);
    DestroyWindow(other_);
    OleUninitialize();
  }

  // Shows the browser on this thread while answer() runs on another with its dialog.
  Text browse(const std::function<void(HWND)>& answer) {
    const DWORD ui = GetCurrentThreadId();
    std::atomic<bool> answered{false};
    std::thread user([&] {
      Found found;
      for (int i = 0; i < 200 && !found.dialog; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EnumThreadWindows(ui, findBrowser, reinterpret_cast<LPARAM>(&found));
      }
      if (!found.dialog) return;
      dialogOwner_ = GetWindow(found.dialog, GW_OWNER);
      mainEnabledMeanwhile_ = IsWindowEnabled(main_) != FALSE;
      // Read back through the wide calls: the same text under any ANSI code page.
      std::pair<std::wstring, bool> title{wide("请选择Vardelm的安装目录"), false};
      EnumChildWindows(found.dialog, findText, reinterpret_cast<LPARAM>(&title));
      titleShown_ = title.second;
      answer(found.dialog);
      answered = true;
    });
    // The window's Select flow, with the real browser and a stand-in Config.ini.
    test::FakeProfileStore store;
    InstallDirectory directory(store, platformBrowseForFolder, "Config.ini");
    directory.select([](const Text&) {});
    const Text result = directory.current();
    user.join();
    EXPECT_TRUE(answered.load()) << "no browser appeared";
    return result;
  }

  static void press(HWND dialog, int id) { PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

  static void choose(HWND dialog, const std::wstring& path) {
    // The browser may not take the selection at once (seen under Wine): set it until the
    // tree's caret is on an item, then press OK.
    const HWND tree = GetDlgItem(dialog, 0x3741);
    for (int i = 0; i < 40; ++i) {
      SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(path.c_str()));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!tree || SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)) break;
    }
    press(dialog, IDOK);
  }

  HWND main_ = nullptr;
  HWND other_ = nullptr;
  HWND dialogOwner_ = nullptr;
  bool mainEnabledMeanwhile_ = true;
  bool titleShown_ = false;
};

TEST_F(FolderBrowser, CancelGivesNothingAndGivesTheWindowsBack) {
  ASSERT_EQ(GetActiveWindow(), main_);
  EXPECT_EQ(browse([](HWND dialog) { press(dialog, IDCANCEL); }), "");
  EXPECT_TRUE(titleShown_);
  EXPECT_FALSE(mainEnabledMeanwhile_);
  EXPECT_EQ(dialogOwner_, main_);  // owned by the active window
  EXPECT_TRUE(IsWindowEnabled(main_));
  EXPECT_FALSE(IsWindowEnabled(other_));
  EXPECT_EQ(GetActiveWindow(), main_);
}

TEST_F(FolderBrowser, GivesTheChosenFolderAsTheSystemSpellsIt) {
  // Any folder without a trailing backslash; a drive root with one.
  EXPECT_EQ(browse([](HWND dialog) { choose(dialog, L"C:\\windows"); }), "C:\\windows");
  EXPECT_EQ(browse([](HWND dialog) { choose(dialog, L"C:\\"); }), "C:\\");
  EXPECT_TRUE(IsWindowEnabled(main_));
  EXPECT_FALSE(IsWindowEnabled(other_));
}

// A folder whose path fits the system's limit in characters but not 260 bytes in code
// page 936 (each 补 is two bytes) comes back whole: the path crosses in UTF-16.
TEST_F(FolderBrowser, PathLongerThan260BytesButNotCharactersComesBackWhole) {
  test::TempDir dir;
  std::string name;
  for (int i = 0; i < 60; ++i) name += "补";
  const Text outer = dir.text() + "\\" + name + "\\" + name;
  ASSERT_TRUE(CreateDirectoryW(wide(dir.text() + "\\" + name).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(wide(outer).c_str(), nullptr));
  const Text folder = outer + "\\lo";
  ASSERT_GE(folder.size(), 260u);
  ASSERT_TRUE(CreateDirectoryW(wide(folder).c_str(), nullptr));
  EXPECT_EQ(browse([&](HWND dialog) { choose(dialog, wide(folder)); }), folder);
}

// A folder code page 936 cannot write (Thai; the euro sign, which it writes as the lead
// byte 0x80) gives nothing, as an item without a file-system path does: never a path
// with a stand-in character in it.
TEST_F(FolderBrowser, FolderCodePage936CannotWriteGivesNothing) {
  test::TempDir dir;
  for (const wchar_t* name : {L"\u0E44\u0E17\u0E22", L"\u4EF7\u683C\u20AC"}) {
    const std::wstring folder = wide(dir.text()) + L"\\" + name;
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_EQ(browse([&](HWND dialog) { choose(dialog, folder); }), "");
  }
  EXPECT_TRUE(IsWindowEnabled(main_));
}

}  // namespace
}  // namespace vardelm
