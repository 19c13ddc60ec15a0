// The main window as the user first sees it, and how it ends.
#include <windows.h>
// commctrl.h needs windows.h first.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/e2e/scenario.h"
#include "ui/control_ids.h"

namespace vardelm::e2e {
namespace {

using namespace vardelm::ui;

constexpr int kMainWindow = 0;  // stands for the main window as a parent

struct ControlLayout {
  const char* name;
  int id;
  const char* cls;
  int parent;
  int left, top, width, height;
  const char* text;
  bool tabStop;
};

// The layout's rows, in order; an earlier row lies above a later one of the same parent.
const ControlLayout kLayout[] = {
    {"状态条1", kStatusBarId, "msctls_statusbar32", kMainWindow, 0, 264, 444, 20, "", false},
    {"按钮3", kInstallButtonId, "Button", kInstallGroupId, 274, 28, 60, 30, "安装", true},
    {"进度条2", kProgressBarId, "msctls_progress32", kTabId, 36, 181, 258, 16, "", false},
    {"分组框2", kInstallGroupId, "Button", kTabId, 26, 144, 350, 80, "补丁安装", false},
    {"按钮2", kSelectButtonId, "Button", kTabId, 300, 65, 60, 30, "选择", true},
    {"编辑框1", kDirectoryEditId, "Edit", kTabId, 38, 66, 256, 30, "", true},
    {"分组框1", kDirectoryGroupId, "Button", kTabId, 27, 36, 350, 80, "Vardelm的安装目录", false},
    {"选择夹1", kTabId, "SysTabControl32", kMainWindow, 10, 10, 415, 250, "", false},
};

// The layout's pixel figures at the display's scale (system DPI / 96): exactly the
// layout at 96 DPI; at another scale within two pixels, as the system rounds the frame
// and a docked bar its own way. This process reads the same DPI as the program.
class Scale {
 public:
  Scale() {
    HDC screen = GetDC(nullptr);
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
  }
  int dpi() const { return dpi_; }
  int operator()(int pixels) const { return MulDiv(pixels, dpi_, 96); }
  int tolerance() const { return dpi_ == 96 ? 0 : 2; }

 private:
  int dpi_;
};

// The run really has the display scale it was started for (cmake/wine-run.sh), so the
// layout tests above it mean that scale.
TEST(Dpi, DisplayScaleIsTheOneTheRunAsksFor) {
  const char* asked = std::getenv("VARDELM_WINE_DPI");
  EXPECT_EQ(Scale().dpi(), asked && *asked ? std::atoi(asked) : 96);
}

class MainWindowTest : public EndToEnd {
 protected:
  const Scale px;
  LONG style(int id) { return GetWindowLongA(app().control(id), GWL_STYLE); }
  LONG exStyle(int id) { return GetWindowLongA(app().control(id), GWL_EXSTYLE); }
};

TEST_F(MainWindowTest, ComesUpCentredWithItsFixedFrame) {
  App& a = start();
  HWND w = a.window();
  EXPECT_EQ(caption(w), "Quorvel补丁安装     By.Quorvel程序组");

  RECT r{};
  GetWindowRect(w, &r);
  // The outer size is set, so exact at any scale, and so is the centring.
  EXPECT_EQ(r.right - r.left, px(450)) << px.dpi() << " DPI";
  EXPECT_EQ(r.bottom - r.top, px(310));
  EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - px(450)) / 2);
  EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - px(310)) / 2);

  const LONG s = GetWindowLongA(w, GWL_STYLE);
  EXPECT_EQ(s & WS_CAPTION, WS_CAPTION);
  EXPECT_TRUE(s & WS_SYSMENU);
  EXPECT_TRUE(s & WS_MAXIMIZEBOX);
  EXPECT_FALSE(s & WS_MINIMIZEBOX);
  EXPECT_FALSE(s & WS_THICKFRAME) << "the border must not resize the window";
  EXPECT_TRUE(s & WS_CLIPCHILDREN);
  EXPECT_TRUE(s & WS_VISIBLE);
  EXPECT_FALSE(s & WS_DISABLED);
  EXPECT_FALSE(GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(GetWindow(w, GW_OWNER), nullptr);
}

TEST_F(MainWindowTest, BorderDoesNotResizeButTheTitleBarMaximises) {
  App& a = start();
  HWND w = a.window();
  RECT r{};
  GetWindowRect(w, &r);
  // A point on each edge of the frame, and the bottom-right corner.
  const POINT edges[] = {{r.left + 1, (r.top + r.bottom) / 2},
                         {r.right - 2, (r.top + r.bottom) / 2},
                         {(r.left + r.right) / 2, r.bottom - 2},
                         {r.right - 2, r.bottom - 2}};
  for (const POINT& p : edges) {
    const LRESULT hit = sendMessage(w, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
    EXPECT_TRUE(hit < HTSIZEFIRST || hit > HTSIZELAST)
        << "the frame at " << p.x << "," << p.y << " resizes (hit test " << hit << ")";
  }

  PostMessageA(w, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  waitFor("the window to be maximised", kDialogTimeout, [&] { return IsZoomed(w) != FALSE; });
}

TEST_F(MainWindowTest, ControlsSitWhereTheLayoutPutsThem) {
  App& a = start();
  for (const ControlLayout& c : kLayout) {
    SCOPED_TRACE(c.name);
    HWND control = a.control(c.id);
    EXPECT_EQ(className(control), c.cls);
    HWND parent = c.parent == kMainWindow ? a.window() : a.control(c.parent);
    EXPECT_EQ(GetAncestor(control, GA_PARENT), parent);
    const RECT r = rectInParent(control);
    const int slack = px.tolerance();
    EXPECT_NEAR(r.left, px(c.left), slack) << px.dpi() << " DPI";
    if (c.id == kStatusBarId) {
      // Docked at the bottom of the client area over its whole width: 264 where that
      // area is 284 high. Wine's caption leaves 285, and its frame keeps its width at any
      // scale, so the bar's top and width are checked against the area itself.
      RECT client{};
      GetClientRect(a.window(), &client);
      EXPECT_NEAR(r.top, client.bottom - px(c.height), slack);
      EXPECT_EQ(r.right - r.left, client.right);
    } else {
      EXPECT_NEAR(r.top, px(c.top), slack);
      EXPECT_NEAR(r.right - r.left, px(c.width), slack);
    }
    EXPECT_NEAR(r.bottom - r.top, px(c.height), slack);
    EXPECT_EQ(windowText(control), c.text);
    EXPECT_TRUE(IsWindowVisible(control));
    EXPECT_TRUE(IsWindowEnabled(control));
    EXPECT_EQ((GetWindowLongA(control, GWL_STYLE) & WS_TABSTOP) != 0, c.tabStop);
  }
}

// Siblings from the top of the stack down, as far as they are controls of the layout.
std::vector<int> stackOrder(HWND parent) {
  std::vector<int> ids;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    ids.push_back(GetDlgCtrlID(c));
  }
  return ids;
}

TEST_F(MainWindowTest, EachGroupBoxLiesBeneathTheControlsInItsFrame) {
  App& a = start();
  EXPECT_EQ(stackOrder(a.control(kTabId)),
            (std::vector<int>{kProgressBarId, kInstallGroupId, kSelectButtonId, kDirectoryEditId,
                              kDirectoryGroupId}));
  EXPECT_EQ(stackOrder(a.window()), (std::vector<int>{kStatusBarId, kTabId}));
  EXPECT_EQ(stackOrder(a.control(kInstallGroupId)), (std::vector<int>{kInstallButtonId}));
}

TEST_F(MainWindowTest, ControlsHaveTheirKindsSettings) {
  App& a = start();

  for (int id : {kSelectButtonId, kInstallButtonId}) {
    SCOPED_TRACE(id);
    const LONG s = style(id);
    EXPECT_EQ(s & BS_TYPEMASK, BS_PUSHBUTTON) << "neither button is a default button";
    EXPECT_EQ(s & BS_CENTER, BS_CENTER);
    EXPECT_EQ(s & BS_VCENTER, BS_VCENTER);
    EXPECT_TRUE(s & BS_MULTILINE);
    EXPECT_FALSE(s & (BS_BITMAP | BS_ICON));
  }
  for (int id : {kDirectoryGroupId, kInstallGroupId}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(style(id) & BS_TYPEMASK, BS_GROUPBOX);
    EXPECT_EQ(style(id) & BS_CENTER, BS_LEFT);
  }

  const LONG edit = style(kDirectoryEditId);
  EXPECT_TRUE(edit & ES_AUTOHSCROLL);
  EXPECT_FALSE(edit & (ES_MULTILINE | ES_CENTER | ES_RIGHT | ES_READONLY | ES_PASSWORD |
                       ES_UPPERCASE | ES_LOWERCASE | ES_NUMBER | ES_NOHIDESEL));
  EXPECT_TRUE(exStyle(kDirectoryEditId) & WS_EX_CLIENTEDGE);
  // EM_LIMITTEXT 0 leaves the largest limit; the default would be 30000 characters.
  EXPECT_EQ(sendMessage(a.control(kDirectoryEditId), EM_GETLIMITTEXT), 0x7FFFFFFE);
  EXPECT_EQ(a.editText(), "");

  const LONG bar = style(kProgressBarId);
  EXPECT_FALSE(bar & (PBS_SMOOTH | PBS_VERTICAL));
  EXPECT_TRUE(exStyle(kProgressBarId) & WS_EX_STATICEDGE);
  EXPECT_EQ(sendMessage(a.control(kProgressBarId), PBM_GETRANGE, TRUE), 0);
  EXPECT_EQ(sendMessage(a.control(kProgressBarId), PBM_GETRANGE, FALSE), 100);
  EXPECT_EQ(a.progress(), 0);

  const LONG tab = style(kTabId);
  EXPECT_FALSE(tab & (TCS_MULTILINE | TCS_BOTTOM | TCS_VERTICAL | TCS_BUTTONS));
  HWND tabControl = a.control(kTabId);
  EXPECT_EQ(sendMessage(tabControl, TCM_GETITEMCOUNT), 1);
  EXPECT_EQ(sendMessage(tabControl, TCM_GETCURSEL), 0);
  constexpr int kChars = 256;
  RemoteMemory memory(a.process(), sizeof(TCITEMW) + kChars * sizeof(wchar_t));
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = reinterpret_cast<wchar_t*>(memory.address() + sizeof(TCITEMW));
  item.cchTextMax = kChars;
  memory.write(&item, sizeof item);
  ASSERT_TRUE(sendMessage(tabControl, TCM_GETITEMW, 0, memory.at()));
  EXPECT_EQ(narrow(memory.readWide(kChars, sizeof(TCITEMW))), "补丁安装");
}

TEST_F(MainWindowTest, StatusBarHasTwoPartsWithTheGroupsNameOnTheRight) {
  App& a = start();
  HWND bar = a.control(kStatusBarId);
  const LONG s = GetWindowLongA(bar, GWL_STYLE);
  EXPECT_TRUE(s & SBARS_SIZEGRIP);
  EXPECT_EQ(s & (CCS_TOP | CCS_BOTTOM), CCS_BOTTOM);

  // Docked along the bottom of the client area over its whole width.
  RECT client{};
  GetClientRect(a.window(), &client);
  const RECT r = rectInParent(bar);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, client.right);
  EXPECT_EQ(r.bottom, client.bottom);

  RemoteMemory memory(a.process(), 512);
  ASSERT_EQ(sendMessage(bar, SB_GETPARTS, 8, memory.at()), 2);
  int edges[2] = {};
  const std::string raw = memory.read(sizeof edges);
  memcpy(edges, raw.data(), sizeof edges);
  EXPECT_EQ(edges[0], px(320));
  EXPECT_EQ(edges[1], px(470));

  struct Part {
    WPARAM index;
    std::string text;
  };
  for (const Part& p : {Part{0, ""}, Part{1, "Quorvel【程序组】"}}) {
    SCOPED_TRACE(p.index);
    const LRESULT info = sendMessage(bar, SB_GETTEXTW, p.index, memory.at());
    EXPECT_EQ(LOWORD(info), wide(p.text).size());
    EXPECT_EQ(HIWORD(info), 0) << "the ordinary sunken look";
    EXPECT_EQ(narrow(memory.readWide(256)), p.text);
  }
}

TEST_F(MainWindowTest, IconGroupHoldsSixImages) {
  // The program's own file, read as data, as the shell reads it for its icon.
  HMODULE exe = LoadLibraryExW(wide(exePath()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(exe, nullptr);
  constexpr WORD kGroupIcon = 14;  // RT_GROUP_ICON
  HRSRC group = FindResourceW(exe, wide(kIconResource).c_str(), MAKEINTRESOURCEW(kGroupIcon));
  ASSERT_NE(group, nullptr) << "no icon group " << kIconResource;
  const auto* dir = static_cast<const uint8_t*>(LockResource(LoadResource(exe, group)));
  ASSERT_NE(dir, nullptr);
  const int count = dir[4] | dir[5] << 8;
  std::vector<std::pair<int, int>> images;  // size, bits per pixel
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = dir + 6 + 14 * i;
    images.emplace_back(e[0] == 0 ? 256 : e[0], e[6] | e[7] << 8);
  }
  FreeLibrary(exe);
  std::sort(images.begin(), images.end());
  EXPECT_EQ(images, (std::vector<std::pair<int, int>>{
                        {16, 8}, {16, 32}, {32, 8}, {32, 32}, {48, 8}, {48, 32}}));
}

TEST_F(MainWindowTest, TabMovesAmongTheThreeControlsThatTakeFocus) {
  App& a = start();
  waitFor("the window to take the keyboard focus", kDialogTimeout,
          [&] { return a.focus() != nullptr; });
  std::vector<HWND> visited;
  for (int i = 0; i < 6; ++i) {
    HWND before = a.focus();
    a.pressKey(VK_TAB);
    waitFor("the focus to move on Tab", kDialogTimeout, [&] { return a.focus() != before; });
    visited.push_back(a.focus());
  }
  std::vector<HWND> firstRound(visited.begin(), visited.begin() + 3);
  std::sort(firstRound.begin(), firstRound.end());
  std::vector<HWND> takers = {a.control(kDirectoryEditId), a.control(kSelectButtonId),
                              a.control(kInstallButtonId)};
  std::sort(takers.begin(), takers.end());
  EXPECT_EQ(firstRound, takers);
  // And round again in the same order.
  EXPECT_EQ(std::vector<HWND>(visited.begin() + 3, visited.end()),
            std::vector<HWND>(visited.begin(), visited.begin() + 3));
}

// Ways a user ends the program. Each ends it with exit code 0 and writes nothing.
struct Ending {
  const char* name;
  void (*close)(App&);
};

void escapeIn(App& a, int id) {
  a.tabTo(id);
  a.pressKey(VK_ESCAPE);
}

const Ending kEndings[] = {
    {"EscInTheEditBox", [](App& a) { escapeIn(a, kDirectoryEditId); }},
    {"EscOnSelect", [](App& a) { escapeIn(a, kSelectButtonId); }},
    {"EscOnInstall", [](App& a) { escapeIn(a, kInstallButtonId); }},
    {"EscOnTheWindow", [](App& a) { a.pressKey(VK_ESCAPE); }},
    {"AltF4", [](App& a) { a.pressKey(VK_F4, true); }},
    {"CloseBox", [](App& a) { PostMessageA(a.window(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
};

class Closing : public EndToEnd, public ::testing::WithParamInterface<Ending> {};

TEST_P(Closing, EndsTheProgramWithExitCodeZero) {
  App& a = start();
  GetParam().close(a);
  EXPECT_EQ(a.waitForExit(), 0u);
  EXPECT_FALSE(exists(configPath())) << "closing must write no Config.ini";
}

INSTANTIATE_TEST_SUITE_P(Ways, Closing, ::testing::ValuesIn(kEndings),
                         [](const auto& test) { return std::string(test.param.name); });

// The folder is found character by character: the second byte of 乗 (81 5C) is no
// backslash, so a program named with it still finds the Config.ini beside it.
class RememberedDirectory : public EndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(RememberedDirectory, IsInTheEditBoxWhenTheWindowFirstShows) {
  useProgramName(GetParam());
  remember(gameDir());
  App& a = start();
  // Read at the first moment the window is visible: it never shows an empty box first.
  EXPECT_EQ(a.editText(), gameDir());
  EXPECT_EQ(test::readFile(configPath()), test::toBytes(configBytes(gameDir())));
}

INSTANTIATE_TEST_SUITE_P(ProgramNames, RememberedDirectory,
                         ::testing::Values("QuorvelPatcher.exe", "Quorvel乗.exe"),
                         [](const auto& test) {
                           return std::string(test.index == 0 ? "Plain" : "DoubleByte5C");
                         });

TEST_F(EndToEnd, TwoCopiesRunSideBySide) {
  remember(gameDir());
  App& first = start();
  App second(exePath(), programDir());
  EXPECT_NE(second.window(), first.window());
  EXPECT_EQ(second.editText(), gameDir());
  EXPECT_EQ(first.editText(), gameDir());
}

}  // namespace
}  // namespace vardelm::e2e
