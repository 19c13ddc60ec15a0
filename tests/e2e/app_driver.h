// Drives a running copy of the program from another process, the way a person would:
// find its window, read its controls, press its buttons and answer its dialogs.
//
// Nothing here blocks on the program: top-level captions are read without sending a
// message, everything else goes through SendMessageTimeoutW, and every wait polls every
// 50 ms up to a bound. A wait that runs out, or a window that does not answer, throws
// DriverError naming what was awaited, which fails the test that asked.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.h"

namespace vardelm::e2e {

using Millis = std::chrono::milliseconds;

// Under a loaded machine a cold start can take seconds; a box appears within one.
inline constexpr Millis kStartTimeout{30000};
inline constexpr Millis kDialogTimeout{15000};
inline constexpr Millis kReplyTimeout{5000};

class DriverError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Calls ready every 50 ms until it gives true. Throws DriverError("timed out waiting for "
// + what) once timeout has passed without it.
void waitFor(const std::string& what, Millis timeout, const std::function<bool()>& ready);

// Code page 936 text as UTF-8, for failure messages a terminal can show.
std::string utf8(const std::string& cp936);
std::string utf8FromWide(std::wstring_view text);

// The driver reads and writes the program's texts through the system's wide calls and
// compares them as code page 936, as the program holds them: the tests then mean the
// same under any ANSI code page. Both throw DriverError for a text that does not convert.
std::wstring wide(const std::string& cp936);
std::string narrow(std::wstring_view text);

// A message sent with a bounded wait; throws when the window does not answer in time.
LRESULT sendMessage(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0,
                    Millis timeout = kReplyTimeout);

// The text of any window (WM_GETTEXT through the wide calls), as code page 936.
std::string windowText(HWND window);
std::wstring wideWindowText(HWND window);
// A top-level window's stored caption, read without sending it a message.
std::string caption(HWND window);
std::string className(HWND window);
// The direct child with this id (and class, when given); null when there is none.
HWND childById(HWND parent, int id, const char* cls = nullptr);
// Any descendant with this id; null when there is none.
HWND descendantById(HWND root, int id);
// The window's rectangle relative to the client area of its parent (or the screen).
RECT rectInParent(HWND window);
// Presses a button the way a click does, without waiting for what the click runs.
void click(HWND button);

// A block of memory inside another process, for messages whose arguments are pointers
// (a process only follows pointers into its own memory).
class RemoteMemory {
 public:
  RemoteMemory(HANDLE process, size_t size);
  ~RemoteMemory();
  RemoteMemory(const RemoteMemory&) = delete;
  RemoteMemory& operator=(const RemoteMemory&) = delete;

  char* address() const { return static_cast<char*>(address_); }
  LPARAM at(size_t offset = 0) const { return reinterpret_cast<LPARAM>(address() + offset); }
  void write(const void* data, size_t size, size_t offset = 0);
  std::string read(size_t size, size_t offset = 0) const;
  // A zero-terminated UTF-16 text in a buffer of chars units.
  std::wstring readWide(size_t chars, size_t offset = 0) const;

 private:
  HANDLE process_;
  void* address_;
  size_t size_;
};

struct MessageBoxContent {
  std::string title;
  std::string text;
};

class App;

// A thread of the program, such as an install job's (OpenDialog::thread), held open from
// here on so that its end can be awaited even once it has come.
class ProgramThread {
 public:
  explicit ProgramThread(DWORD id);
  ~ProgramThread();
  ProgramThread(const ProgramThread&) = delete;
  ProgramThread& operator=(const ProgramThread&) = delete;

  // Returns once the thread has returned.
  void waitForEnd(const std::string& what, Millis timeout = kDialogTimeout);

 private:
  HANDLE handle_;
};

// The Open dialog the install job shows.
class OpenDialog {
 public:
  OpenDialog(App& app, HWND dialog) : app_(app), dialog_(dialog) {}
  HWND hwnd() const { return dialog_; }
  // The thread that shows the dialog: the install job's own.
  DWORD thread() const { return GetWindowThreadProcessId(dialog_, nullptr); }
  // Types the path into the file-name field and presses OK; the dialog closes.
  void choose(const std::string& path);
  // The same for a path that code page 936 may not be able to write.
  void chooseWide(const std::wstring& path);
  // Types a folder's path into the file-name field and presses OK, as a player does to
  // go there: the dialog stays up, now showing that folder's files (and, as no
  // OFN_NOCHANGEDIR is given, the program's current directory follows).
  void openFolder(const std::string& folder);
  // Presses OK on what the dialog holds; the dialog closes.
  void confirm();
  void cancel();

 private:
  void press(int id);
  HWND fileNameField() const;
  App& app_;
  HWND dialog_;
};

// The folder browser that 选择 and 安装 show.
class FolderBrowser {
 public:
  FolderBrowser(App& app, HWND dialog) : app_(app), dialog_(dialog) {}
  HWND hwnd() const { return dialog_; }
  // The prompt the program gave the browser, as shown above its tree.
  std::string prompt() const;
  // Selects the folder in the tree (it must exist) and presses OK. Like cancel(), it
  // returns once the click that opened the browser has been handled to its end.
  void choose(const std::string& folder);
  void chooseWide(const std::wstring& folder);
  // Selects the computer node (我的电脑), which has no file-system path, and presses OK.
  void chooseComputer();
  void cancel();
  // The text of the tree item that is selected now.
  std::string selectedItemText() const;

 private:
  std::wstring selectedItem() const;
  void press(int id);
  // Asks the browser to select, until the item with this text is the selected one.
  void select(WPARAM isPath, const RemoteMemory& what, const std::wstring& itemText,
              const std::string& description);
  App& app_;
  HWND dialog_;
};

// One running copy of the program, started by the test and ended with it.
class App {
 public:
  // Starts exePath with workingDirectory as its current directory, and with argument
  // (wide, as Explorer hands a path on) as its one argument unless it is empty.
  App(const std::string& exePath, const std::string& workingDirectory,
      const std::wstring& argument = L"");
  // The same for paths code page 936 may not be able to write.
  App(const std::wstring& exePath, const std::wstring& workingDirectory,
      const std::wstring& argument = L"");
  ~App();  // ends the program if it is still running
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  DWORD pid() const;
  HANDLE process() const;

  // The program's main window, once it is visible; waits for it the first time.
  HWND window();
  // A control of the main window, by id (any depth).
  HWND control(int id);

  std::string editText();  // 编辑框1
  int progress();          // 进度条2's position
  bool installEnabled();   // 按钮3
  void pressSelect();      // 按钮2
  void pressInstall();     // 按钮3

  // The window that has the keyboard focus in the program's window thread (null when
  // none has).
  HWND focus();
  // A key pressed and released, delivered as the keyboard delivers it: to the window
  // with the focus, else to the main window. altDown holds Alt meanwhile.
  void pressKey(UINT virtualKey, bool altDown = false);
  // Presses Tab until the control has the focus; throws when the focus never reaches it.
  void tabTo(int id);

  // The program's visible top-level dialogs (class #32770), in no set order.
  std::vector<HWND> dialogs();
  FolderBrowser waitForFolderBrowser(Millis timeout = kDialogTimeout);
  OpenDialog waitForOpenDialog(Millis timeout = kDialogTimeout);
  // The next message box: waits for one, reads it, and returns it still open.
  HWND waitForMessageBox(Millis timeout = kDialogTimeout);
  MessageBoxContent readMessageBox(HWND box);
  // Presses OK and waits until the box has gone.
  void pressOk(HWND box);
  // Waits for the next message box, reads it, presses OK.
  MessageBoxContent answerMessageBox(Millis timeout = kDialogTimeout);
  // Waits until 按钮3 is enabled again, that is until the job has ended.
  void waitUntilInstallEnabled(Millis timeout = kDialogTimeout);
  // Waits until the window has gone (nothing left) and gives the exit code.
  DWORD waitForExit(Millis timeout = kDialogTimeout);
  bool running() const;
  // Returns once the window's thread has handled everything sent to it before: a click
  // handler it was running has returned.
  void sync();
  // Waits until the given dialog has been destroyed (not merely hidden), so the call
  // that showed it has returned.
  void waitUntilClosed(HWND dialog, const std::string& what, Millis timeout = kDialogTimeout);
  // What the program shows besides its window, for failure messages: each dialog's kind
  // and title, and a message box's text.
  std::string describeDialogs();

 private:
  // waitFor, with what is on screen added to the message when it times out.
  void waitFor(const std::string& what, Millis timeout, const std::function<bool()>& ready);
  HWND waitForDialog(const std::string& what, Millis timeout,
                     const std::function<bool(HWND)>& matches);

  DWORD exitCode();

  test::Process process_;  // ends the program with the test, even when the test dies
  HWND window_ = nullptr;
};

// What kind of dialog a #32770 window of the program is.
bool isFolderBrowser(HWND dialog);
bool isOpenDialog(HWND dialog);
bool isMessageBox(HWND dialog);

}  // namespace vardelm::e2e
