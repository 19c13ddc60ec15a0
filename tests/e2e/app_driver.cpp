/*
 * Turns a user's steps on the program into window calls made from the test process. App starts the
 * program, finds its dialogs afresh by process id and caches just the main window; the dialog
 * classes keep a reference to the App, which must outlive them. A typical dialog step finds a
 * child by id, sets or selects something through sendMessage, reads it back, posts the click and
 * waits for the dialog to be destroyed. Structures that the system does not carry across processes
 * go through RemoteMemory. Failures travel as DriverError, to which App's own waits add what is on
 * screen.
 */
#include "tests/e2e/app_driver.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <cwchar>
#include <thread>

#include "core/text/cp936.h"
#include "core/text/wide_text_win.h"
#include "tests/support/process_win.h"
#include "ui/control_ids.h"

namespace vardelm::e2e {

namespace {

constexpr Millis kPoll{50};

// Control ids of the system's own dialogs as Wine builds them.
constexpr int kMessageBoxTextId = 0xFFFF;
constexpr int kBrowserTreeId = 0x3741;
constexpr int kBrowserTitleId = 0x3742;
constexpr int kOpenFileNameComboId = 0x47C;
constexpr int kOpenLookInComboId = 0x471;

// Has to run straight after the call that failed, because a later system call may overwrite the
// thread's error code.
std::string lastError(const std::string& what) {
  return what + " failed (error " + std::to_string(GetLastError()) + ")";
}

// EnumWindows hands its callback a single LPARAM, so the process id to match and the list to fill
// travel together. The list belongs to the caller.
struct EnumState {
  DWORD pid;
  std::vector<HWND>* found;
};

// Returns TRUE for windows that do not match as well, since FALSE would end the enumeration before
// the remaining dialogs are seen.
BOOL CALLBACK collectDialog(HWND window, LPARAM param) {
  auto* state = reinterpret_cast<EnumState*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == state->pid && IsWindowVisible(window) && className(window) == "#32770") {
    state->found->push_back(window);
  }
  return TRUE;
}

}  // namespace

// The condition is tried before the clock is looked at, so it runs at least once even with a
// timeout of zero. What it throws passes straight through, which lets a caller give up early, for
// example when the program has ended. The time spent inside the condition can carry the wait past
// its deadline.
void waitFor(const std::string& what, Millis timeout, const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (ready()) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      throw DriverError("timed out after " + std::to_string(timeout.count()) + " ms waiting for " +
                        what);
    }
    std::this_thread::sleep_for(kPoll);
  }
}

std::string utf8(const std::string& cp936) { return cp936ToUtf8Lossy(cp936); }

std::wstring wide(const std::string& cp936) {
  auto text = cp936ToWide(cp936);
  if (!text) throw DriverError("not code page 936 text: " + utf8(cp936));
  return std::move(*text);
}

// Gives a placeholder instead of throwing, because its result goes into failure messages and must
// not hide the failure being reported.
std::string utf8FromWide(std::wstring_view text) {
  return wideToUtf8(text).value_or("(not UTF-16)");
}

// The text that failed cannot be shown as code page 936, so the error lists its UTF-16 units in
// hex: U+0E01 appears as "0E01 ".
std::string narrow(std::wstring_view text) {
  auto cp936 = wideToCp936(text);
  if (!cp936) {
    std::string hex;
    for (const wchar_t c : text) {
      char unit[8];
      wsprintfA(unit, "%04X ", static_cast<unsigned>(c));
      hex += unit;
    }
    throw DriverError("a text that code page 936 cannot write: " + hex);
  }
  return std::move(*cp936);
}

// The call's own return value tells whether the window answered; the answer itself comes back in
// result. A reply of 0 is therefore no failure. With SMTO_ABORTIFHUNG the call can give up before
// the timeout when the system already regards the thread as hung.
LRESULT sendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, Millis timeout) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG,
                           static_cast<UINT>(timeout.count()), &result)) {
    char hex[16];
    wsprintfA(hex, "0x%X", message);
    throw DriverError("window " + className(window) + " did not answer message " + hex +
                      " within " + std::to_string(timeout.count()) + " ms");
  }
  return static_cast<LRESULT>(result);
}

// The system copies the buffer of WM_GETTEXT between processes, so a local one will do here,
// unlike for the tree messages below.
std::wstring wideWindowText(HWND window) {
  const auto length = static_cast<size_t>(sendMessage(window, WM_GETTEXTLENGTH));
  std::wstring buffer(length + 1, L'\0');
  const auto copied = static_cast<size_t>(
      sendMessage(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data())));
  // The text may change between the two messages, and the reported length may exceed what is
  // copied. With a length of 10 and 7 units copied, 7 remain; the terminator is dropped in either
  // case.
  buffer.resize(std::min(copied, length));
  return buffer;
}

std::string windowText(HWND window) { return narrow(wideWindowText(window)); }

// Works on a window whose thread is busy, but gives no text for a control in another process;
// windowText is for those. A caption beyond 1023 units is cut, and a failed call looks the same as
// an empty caption.
std::string caption(HWND window) {
  wchar_t buffer[1024] = {};
  const int n = GetWindowTextW(window, buffer, static_cast<int>(std::size(buffer)));
  return narrow(std::wstring_view(buffer, n > 0 ? static_cast<size_t>(n) : 0));
}

std::string className(HWND window) {
  wchar_t buffer[256] = {};
  const int n = GetClassNameW(window, buffer, static_cast<int>(std::size(buffer)));
  return narrow(std::wstring_view(buffer, n > 0 ? static_cast<size_t>(n) : 0));
}

// FindWindowExW can filter by class but not by id, so this steps through the siblings, each search
// resuming after the previous child. The first match wins, and a null class lets every class
// through.
HWND childById(HWND parent, int id, const char* cls) {
  const std::wstring wideClass = cls ? wide(cls) : std::wstring();
  const wchar_t* c = cls ? wideClass.c_str() : nullptr;
  for (HWND child = FindWindowExW(parent, nullptr, c, nullptr); child;
       child = FindWindowExW(parent, child, c, nullptr)) {
    if (GetDlgCtrlID(child) == id) return child;
  }
  return nullptr;
}

HWND descendantById(HWND root, int id) {
  struct Search {
    int id;
    HWND found;
  } search{id, nullptr};
  // EnumChildWindows also visits the children of children, which childById does not. Returning
  // FALSE at the first match stops the search and keeps that window.
  EnumChildWindows(
      root,
      [](HWND child, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        if (GetDlgCtrlID(child) != s->id) return TRUE;
        s->found = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

RECT rectInParent(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  HWND parent = GetAncestor(window, GA_PARENT);
  if (parent && parent != GetDesktopWindow()) {
    // The rectangle is mapped as two points, its top left and bottom right corners. With the
    // parent's client area starting at (100, 50), a window at (110, 70) on the screen comes out at
    // (10, 20).
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
  }
  return r;
}

// Posted, not sent: a handler that shows a modal dialog does not return while the dialog is up, so
// a sent click would run into its timeout. Success here means only that the message was queued.
void click(HWND button) {
  if (!PostMessageW(button, BM_CLICK, 0, 0)) throw DriverError(lastError("posting BM_CLICK"));
}

RemoteMemory::RemoteMemory(HANDLE process, size_t size)
    : process_(process),
      address_(VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)),
      size_(size) {
  // Throwing from the constructor means the destructor does not run, so there is no null block to
  // free. The process handle is borrowed and has to stay open for the lifetime of this object.
  if (!address_) throw DriverError(lastError("VirtualAllocEx"));
}

// MEM_RELEASE demands a size of 0 and the exact address that the allocation returned.
RemoteMemory::~RemoteMemory() { VirtualFreeEx(process_, address_, 0, MEM_RELEASE); }

void RemoteMemory::write(const void* data, size_t size, size_t offset) {
  // The end may touch the block's end: in a block of 16 bytes, 8 bytes at offset 8 fit and 9 do
  // not.
  if (offset + size > size_) throw DriverError("write past the end of remote memory");
  SIZE_T written = 0;
  if (!WriteProcessMemory(process_, address() + offset, data, size, &written) || written != size) {
    throw DriverError(lastError("WriteProcessMemory"));
  }
}

std::string RemoteMemory::read(size_t size, size_t offset) const {
  if (offset + size > size_) throw DriverError("read past the end of remote memory");
  std::string out(size, '\0');
  SIZE_T got = 0;
  if (!ReadProcessMemory(process_, address() + offset, out.data(), size, &got) || got != size) {
    throw DriverError(lastError("ReadProcessMemory"));
  }
  return out;
}

std::wstring RemoteMemory::readWide(size_t chars, size_t offset) const {
  const std::string bytes = read(chars * sizeof(wchar_t), offset);
  std::wstring text(chars, L'\0');
  std::memcpy(text.data(), bytes.data(), bytes.size());
  // Cuts at the first zero unit. If the program filled the whole buffer without one, the string's
  // own terminator ends the count and all units are kept.
  text.resize(std::wcslen(text.c_str()));
  return text;
}

bool isFolderBrowser(HWND dialog) { return childById(dialog, kBrowserTreeId) != nullptr; }

bool isOpenDialog(HWND dialog) { return childById(dialog, kOpenFileNameComboId) != nullptr; }

// Static labels in other dialogs can carry this id too, so the text control alone does not settle
// it. Ruling out the other two kinds keeps waitForMessageBox from taking a file or folder dialog
// for a message box.
bool isMessageBox(HWND dialog) {
  return childById(dialog, kMessageBoxTextId, "Static") != nullptr && !isOpenDialog(dialog) &&
         !isFolderBrowser(dialog);
}

// ---- ProgramThread

ProgramThread::ProgramThread(DWORD id) : handle_(OpenThread(SYNCHRONIZE, FALSE, id)) {
  // The thread must still exist when this runs. From then on the handle keeps the thread object
  // alive and its id from being reused, so a wait begun after the thread's end still succeeds.
  if (!handle_) throw DriverError(lastError("opening thread " + std::to_string(id)));
}

ProgramThread::~ProgramThread() { CloseHandle(handle_); }

// Waits on the handle itself instead of polling. A thread that has already ended returns at once,
// and a wait that fails outright is reported as a timeout too.
void ProgramThread::waitForEnd(const std::string& what, Millis timeout) {
  if (WaitForSingleObject(handle_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
    throw DriverError("timed out waiting for " + what);
}

// ---- OpenDialog

HWND OpenDialog::fileNameField() const {
  HWND combo = childById(dialog_, kOpenFileNameComboId);
  HWND edit = combo ? FindWindowExW(combo, nullptr, L"Edit", nullptr) : nullptr;
  // A plain combo box holds its edit field directly. An extended one wraps an inner combo box,
  // which puts the field one level deeper.
  if (!edit && combo) {
    HWND inner = FindWindowExW(combo, nullptr, L"ComboBox", nullptr);
    edit = inner ? FindWindowExW(inner, nullptr, L"Edit", nullptr) : nullptr;
  }
  if (!edit) throw DriverError("the Open dialog has no file-name field");
  return edit;
}

void OpenDialog::choose(const std::string& path) { chooseWide(wide(path)); }

void OpenDialog::chooseWide(const std::wstring& path) {
  HWND edit = fileNameField();
  sendMessage(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  // Checked before OK is pressed, since a field that shortened or refused the text would make the
  // dialog act on another path.
  if (wideWindowText(edit) != path) throw DriverError("the file-name field did not take the path");
  press(IDOK);
}

void OpenDialog::openFolder(const std::string& folder) {
  HWND lookIn = childById(dialog_, kOpenLookInComboId);
  if (!lookIn) throw DriverError("the Open dialog has no Look in list");
  // The Look in list shows the folder's own name: "D:\games\sword" gives "sword". The folder has
  // to come without a trailing backslash, which would leave an empty name to wait for.
  const std::string name = folder.substr(folder.find_last_of('\\') + 1);
  HWND edit = fileNameField();
  sendMessage(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide(folder).c_str()));
  if (windowText(edit) != folder)
    throw DriverError("the file-name field did not take " + utf8(folder));
  HWND ok = childById(dialog_, IDOK, "Button");
  if (!ok) throw DriverError("the Open dialog has no button 1");
  // Clicks directly instead of through press(), which would wait for the dialog to close, while
  // here it stays up.
  click(ok);
  waitFor("the Open dialog to show " + utf8(folder), kDialogTimeout,
          [&] { return IsWindowVisible(dialog_) && windowText(lookIn) == name; });
}

void OpenDialog::confirm() { press(IDOK); }

void OpenDialog::cancel() { press(IDCANCEL); }

void OpenDialog::press(int id) {
  HWND button = childById(dialog_, id, "Button");
  if (!button) throw DriverError("the Open dialog has no button " + std::to_string(id));
  click(button);
  app_.waitUntilClosed(dialog_, "the Open dialog to close");
}

// ---- FolderBrowser

std::string FolderBrowser::prompt() const {
  HWND title = childById(dialog_, kBrowserTitleId);
  if (!title) throw DriverError("the folder browser shows no prompt");
  return windowText(title);
}

std::string FolderBrowser::selectedItemText() const { return narrow(selectedItem()); }

// Gives an empty text both when nothing is selected and when the tree no longer gives the item.
// The item handle means something only inside the program; here it is merely passed back to the
// tree.
std::wstring FolderBrowser::selectedItem() const {
  HWND tree = childById(dialog_, kBrowserTreeId);
  const auto item = sendMessage(tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
  if (!item) return {};
  // The item and its text buffer both have to lie in the program's memory.
  constexpr size_t kTextChars = 1024;
  // The block holds the structure at offset 0 and the text right behind it, 1024 units or 2048
  // bytes.
  RemoteMemory memory(app_.process(), sizeof(TVITEMW) + kTextChars * sizeof(wchar_t));
  TVITEMW tv{};
  tv.mask = TVIF_TEXT | TVIF_HANDLE;
  tv.hItem = reinterpret_cast<HTREEITEM>(item);
  // An address in the program, not in this process: the tree writes through it, and readWide
  // fetches the result from the same offset.
  tv.pszText = reinterpret_cast<wchar_t*>(memory.address() + sizeof(TVITEMW));
  tv.cchTextMax = kTextChars;
  memory.write(&tv, sizeof tv);
  if (!sendMessage(tree, TVM_GETITEMW, 0, memory.at())) return {};
  return memory.readWide(kTextChars, sizeof(TVITEMW));
}

// With isPath TRUE the remote block holds a path, with FALSE an item list. The request is repeated
// at each poll until the tree reports the wanted item, so the block must stay allocated until this
// returns.
void FolderBrowser::select(WPARAM isPath, const RemoteMemory& what, const std::wstring& itemText,
                           const std::string& description) {
  // The tree fills itself in as it opens; a selection asked for too early may not take.
  ::vardelm::e2e::waitFor("the folder browser to select " + description, kDialogTimeout, [&] {
    // Selecting expands the tree down to the folder, listing each level: on a loaded
    // machine that takes longer than an ordinary reply.
    sendMessage(dialog_, BFFM_SETSELECTIONW, isPath, what.at(), kDialogTimeout);
    return selectedItem() == itemText;
  });
}

void FolderBrowser::choose(const std::string& folder) { chooseWide(wide(folder)); }

void FolderBrowser::chooseWide(const std::wstring& folder) {
  // The tree shows a folder by its name, and a drive's root as " (C:)" (no volume label).
  std::wstring item = folder.substr(folder.find_last_of(L'\\') + 1);
  // For "C:\" the name after the last backslash is empty, so the item text is built from the drive
  // instead: " (C:)".
  if (folder.size() == 3 && folder.compare(1, 2, L":\\") == 0)
    item = L" (" + folder.substr(0, 2) + L")";
  // Counts the terminator, which the program needs to find the end of the path: "C:\" takes four
  // units, 8 bytes.
  const size_t bytes = (folder.size() + 1) * sizeof(wchar_t);
  RemoteMemory path(app_.process(), bytes);
  path.write(folder.c_str(), bytes);
  select(TRUE, path, item, utf8FromWide(folder));
  press(IDOK);
}

void FolderBrowser::chooseComputer() {
  LPITEMIDLIST computer = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer))) {
    throw DriverError("no item list for the computer node");
  }
  // The size includes the list's terminator. An item list holds no pointers, so a plain copy of
  // its bytes is valid in the other process.
  const UINT size = ILGetSize(computer);
  SHFILEINFOW info{};
  // The node's name depends on the system's language, so it is asked of the shell instead of being
  // fixed here.
  SHGetFileInfoW(reinterpret_cast<LPCWSTR>(computer), 0, &info, sizeof info,
                 SHGFI_PIDL | SHGFI_DISPLAYNAME);
  // The browser takes an item list from the program's own memory.
  RemoteMemory list(app_.process(), size);
  list.write(computer, size);
  // The list is the caller's to free, and by now both its name and its bytes have been copied.
  CoTaskMemFree(computer);
  select(FALSE, list, info.szDisplayName, "the computer node");
  press(IDOK);
}

void FolderBrowser::cancel() { press(IDCANCEL); }

void FolderBrowser::press(int id) {
  HWND button = childById(dialog_, id, "Button");
  if (!button) throw DriverError("the folder browser has no button " + std::to_string(id));
  click(button);
  app_.waitUntilClosed(dialog_, "the folder browser to close");
  // The browser ran inside the click handler on the window's thread; let it finish.
  app_.sync();
}

// ---- App

App::App(const std::string& exePath, const std::string& workingDirectory,
         const std::wstring& argument)
    : App(wide(exePath), wide(workingDirectory), argument) {}

namespace {

// The start of the program through the tests' one way of starting programs: its paths
// and argument as UTF-16 whatever code page 936 can write, in a job that ends it with
// the test.
test::ProgramStart appStart(const std::wstring& exePath, const std::wstring& workingDirectory,
                            const std::wstring& argument) {
  test::ProgramStart start;
  start.text = test::StartText::Utf8;
  // Hides the namespace's utf8, which expects code page 936. It throws where utf8FromWide would
  // substitute a placeholder, since a placeholder must not be used as a path.
  const auto utf8 = [](std::wstring_view text) {
    auto converted = wideToUtf8(text);
    if (!converted) throw DriverError("a path or argument that is not UTF-16");
    return std::move(*converted);
  };
  start.program = utf8(exePath);
  start.cwd = utf8(workingDirectory);
  // An empty argument is left out altogether, so the program does not receive an empty string as a
  // parameter.
  if (!argument.empty()) start.args.push_back(utf8(argument));
  return start;
}

}  // namespace

App::App(const std::wstring& exePath, const std::wstring& workingDirectory,
         const std::wstring& argument)
    : process_(appStart(exePath, workingDirectory, argument)) {
  if (!process_.started()) throw DriverError(process_.failure());
}

App::~App() = default;  // the process ends the program if it is still running

DWORD App::pid() const { return static_cast<DWORD>(process_.id()); }
HANDLE App::process() const { return test::processHandle(process_); }

bool App::running() const { return process_.running(); }

// The exit code of a program that has ended.
DWORD App::exitCode() { return static_cast<DWORD>(process_.wait(Millis(0)).value_or(-1)); }

// The first call may wait for the whole start of the program; later ones return the cached handle
// without checking that the window still exists. control() comes through here, so any first access
// to a control includes that wait.
HWND App::window() {
  if (window_) return window_;
  struct Search {
    DWORD pid;
    HWND found;
  } search{pid(), nullptr};
  waitFor("the main window to be visible", kStartTimeout, [&] {
    // Checked at each poll, so a program that dies at the start fails the test at once with its
    // exit code, not after the full timeout.
    if (!running()) {
      throw DriverError("the program ended before showing its window (exit code " +
                        std::to_string(exitCode()) + ")");
    }
    EnumWindows(
        [](HWND w, LPARAM param) -> BOOL {
          auto* s = reinterpret_cast<Search*>(param);
          DWORD pid = 0;
          GetWindowThreadProcessId(w, &pid);
          // Matched to our process, so a window of another copy is never taken for it;
          // and visible, since the window is built hidden before its controls exist.
          if (pid != s->pid || !IsWindowVisible(w) || className(w) != ui::kMainWindowClass) {
            return TRUE;
          }
          s->found = w;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found != nullptr;
  });
  window_ = search.found;
  return window_;
}

HWND App::control(int id) {
  HWND c = descendantById(window(), id);
  if (!c) throw DriverError("the main window has no control " + std::to_string(id));
  return c;
}

std::string App::editText() { return windowText(control(ui::kDirectoryEditId)); }

int App::progress() {
  return static_cast<int>(sendMessage(control(ui::kProgressBarId), PBM_GETPOS));
}

bool App::installEnabled() { return IsWindowEnabled(control(ui::kInstallButtonId)) != FALSE; }

void App::pressSelect() { click(control(ui::kSelectButtonId)); }

void App::pressInstall() { click(control(ui::kInstallButtonId)); }

// GetFocus would answer for the calling thread only, hence the query by the id of the window's
// thread. A failed query gives null like a missing focus, and pressKey then falls back to the main
// window.
HWND App::focus() {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window(), nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

void App::pressKey(UINT virtualKey, bool altDown) {
  HWND target = focus();
  if (!target) target = window();
  const UINT scan = MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC);
  const LPARAM alt = altDown ? KF_ALTDOWN << 16 : 0;
  // The low word is the repeat count, 1, and the scan code starts at bit 16. For a scan code of
  // 0x0F, key down is 0x000F0001; key up adds the previous-state and release bits, giving
  // 0xC00F0001 in the low 32 bits. Alt adds 0x20000000.
  const LPARAM down = 1 | static_cast<LPARAM>(scan) << 16 | alt;
  const LPARAM up = down | static_cast<LPARAM>(KF_REPEAT | KF_UP) << 16;
  const UINT downMsg = altDown ? WM_SYSKEYDOWN : WM_KEYDOWN;
  const UINT upMsg = altDown ? WM_SYSKEYUP : WM_KEYUP;
  // Posting takes the keys through the program's message loop, where dialog navigation and
  // shortcuts are handled; sending would go straight to the window procedure and skip them.
  if (!PostMessageW(target, downMsg, virtualKey, down) ||
      !PostMessageW(target, upMsg, virtualKey, up)) {
    throw DriverError(lastError("posting a key"));
  }
}

void App::tabTo(int id) {
  HWND wanted = control(id);
  waitFor("the window to take the keyboard focus", kDialogTimeout,
          [&] { return focus() != nullptr; });
  // Makes no press if the control already has the focus, and at most ten otherwise. Each press
  // waits for the focus to move before the next one, as Tabs posted in a burst could run past the
  // control.
  for (int presses = 0; focus() != wanted; ++presses) {
    if (presses == 10)
      throw DriverError("Tab never brought the focus to control " + std::to_string(id));
    HWND before = focus();
    pressKey(VK_TAB);
    // The focus moves when the program handles the key.
    try {
      waitFor("the focus to move on Tab", Millis(2000), [&] { return focus() != before; });
    } catch (const DriverError&) {
      throw DriverError("Tab did not move the focus away from control " +
                        std::to_string(before ? GetDlgCtrlID(before) : -1));
    }
  }
}

std::vector<HWND> App::dialogs() {
  std::vector<HWND> found;
  EnumState state{pid(), &found};
  EnumWindows(collectDialog, reinterpret_cast<LPARAM>(&state));
  return found;
}

// Takes the first match in the system's window order. A program that has ended fails the wait at
// once.
HWND App::waitForDialog(const std::string& what, Millis timeout,
                        const std::function<bool(HWND)>& matches) {
  HWND found = nullptr;
  waitFor(what, timeout, [&] {
    if (!running()) throw DriverError("the program ended while waiting for " + what);
    for (HWND d : dialogs()) {
      if (matches(d)) {
        found = d;
        return true;
      }
    }
    return false;
  });
  return found;
}

FolderBrowser App::waitForFolderBrowser(Millis timeout) {
  return FolderBrowser(*this, waitForDialog("the folder browser", timeout, isFolderBrowser));
}

OpenDialog App::waitForOpenDialog(Millis timeout) {
  return OpenDialog(*this, waitForDialog("the Open dialog", timeout, isOpenDialog));
}

HWND App::waitForMessageBox(Millis timeout) {
  return waitForDialog("a message box", timeout, isMessageBox);
}

MessageBoxContent App::readMessageBox(HWND box) {
  HWND text = childById(box, kMessageBoxTextId, "Static");
  if (!text) throw DriverError("the message box has no text");
  return {caption(box), windowText(text)};
}

void App::pressOk(HWND box) {
  HWND ok = childById(box, IDOK, "Button");
  if (!ok) throw DriverError("the message box has no OK button");
  click(ok);
  waitUntilClosed(box, "the message box to close");
}

MessageBoxContent App::answerMessageBox(Millis timeout) {
  HWND box = waitForMessageBox(timeout);
  // Read before OK is pressed, because the texts are gone once the box is destroyed.
  MessageBoxContent content = readMessageBox(box);
  pressOk(box);
  return content;
}

// Returns at once if the button is enabled already, so call it only after something has shown that
// the job is under way.
void App::waitUntilInstallEnabled(Millis timeout) {
  waitFor(u8"安装 to be enabled again", timeout, [&] { return installEnabled(); });
}

DWORD App::waitForExit(Millis timeout) {
  waitFor("the program to end", timeout, [&] { return !running(); });
  return exitCode();
}

// Also catches what the condition itself throws. A program that ended early is thus reported with
// "; on screen: nothing (the program has ended)" added.
void App::waitFor(const std::string& what, Millis timeout, const std::function<bool()>& ready) {
  try {
    ::vardelm::e2e::waitFor(what, timeout, ready);
  } catch (const DriverError& e) {
    throw DriverError(std::string(e.what()) + "; on screen: " + describeDialogs());
  }
}

std::string App::describeDialogs() {
  if (!running()) return "nothing (the program has ended)";
  std::string out;
  for (HWND d : dialogs()) {
    if (!out.empty()) out += "; ";
    if (isMessageBox(d)) {
      std::string text;
      // Reading the text needs an answer from the program. A box that gives none must not replace
      // the failure being described, so the error ends here.
      try {
        text = utf8(readMessageBox(d).text);
      } catch (const DriverError&) {
        text = "(does not answer)";
      }
      out += "message box \"" + utf8(caption(d)) + "\": \"" + text + "\"";
    } else {
      out += std::string(isOpenDialog(d)      ? "Open dialog"
                         : isFolderBrowser(d) ? "folder browser"
                                              : "dialog") +
             " \"" + utf8(caption(d)) + "\"";
    }
  }
  return out.empty() ? "the main window only" : out;
}

// A modal dialog's own message loop answers this message too, so it proves that a click handler
// has returned only once the handler's dialog is gone. That is why FolderBrowser::press waits for
// the close first.
void App::sync() { sendMessage(window(), WM_NULL); }

void App::waitUntilClosed(HWND dialog, const std::string& what, Millis timeout) {
  // Looks at the window handle alone, so the end of the whole program satisfies it as well.
  waitFor(what, timeout, [&] { return !IsWindow(dialog); });
}

}  // namespace vardelm::e2e
