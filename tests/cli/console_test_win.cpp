// vpatch.exe on a console: its texts arrive as characters (WriteConsoleW), so the console
// shows 安装成功 whatever its code page; redirected, they stay code page 936 bytes (the
// other suites). The test gives vpatch a console of its own and reads the console's
// screen back as UTF-16.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/format/archive_format.h"
#include "core/install/install_outcome.h"
#include "core/text/wide_text_win.h"
#include "tests/cli/cli_support.h"
#include "tests/support/fixtures.h"

namespace vardelm::test {
namespace {

std::wstring vpatchPath() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L'\\') + 1) + L"vpatch.exe";
}

// Every character on the console's screen, row after row.
std::wstring screenText(HANDLE screen) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(screen, &info)) return L"";
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  std::wstring text(cells, L' ');
  DWORD read = 0;
  if (!ReadConsoleOutputCharacterW(screen, text.data(), cells, COORD{0, 0}, &read)) return L"";
  text.resize(read);
  return text;
}

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    // A console of this process's own, which the child inherits.
    FreeConsole();
    if (!AllocConsole()) GTEST_SKIP() << "no console could be made here";
    screen_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(screen_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (screen_ != INVALID_HANDLE_VALUE) CloseHandle(screen_);
    FreeConsole();
  }

  // Types the text on the console, as keys, for the next program that reads it.
  void type(const std::wstring& text) {
    HANDLE input =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(input, INVALID_HANDLE_VALUE);
    std::vector<INPUT_RECORD> keys;
    for (const wchar_t c : text) {
      for (const bool down : {true, false}) {
        INPUT_RECORD key{};
        key.EventType = KEY_EVENT;
        key.Event.KeyEvent.bKeyDown = down;
        key.Event.KeyEvent.wRepeatCount = 1;
        key.Event.KeyEvent.wVirtualKeyCode =
            c == L'\r' ? VK_RETURN : static_cast<WORD>(VkKeyScanW(c) & 0xFF);
        key.Event.KeyEvent.uChar.UnicodeChar = c;
        keys.push_back(key);
      }
    }
    DWORD written = 0;
    EXPECT_TRUE(WriteConsoleInputW(input, keys.data(), static_cast<DWORD>(keys.size()), &written));
    CloseHandle(input);
  }

  // Runs vpatch with the console as its standard handles; its exit code.
  int run(const std::wstring& arguments, const std::wstring& program = vpatchPath()) {
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &pi))
      return -1;
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
  }

  HANDLE screen_ = INVALID_HANDLE_VALUE;
};

TEST_F(Console, ShowsTheTextsAsCharacters) {
  CaseFolder cases;
  const auto quoted = [&](const std::string& name) {
    return L"\"" + cp936ToWide(cases.path(name)).value() + L"\"";
  };
  EXPECT_EQ(run(L"install --dir " + quoted("game") + L" " + quoted("good.patch")), 0);
  EXPECT_NE(screenText(screen_).find(L"\u5B89\u88C5\u6210\u529F"), std::wstring::npos)
      << u8"安装成功 is not on the console";

  EXPECT_EQ(run(L"install --dir " + quoted("game") + L" " + quoted("notpatch.bin")), 3);
  EXPECT_NE(screenText(screen_).find(L"\u6253\u5F00\u8865\u4E01\u5931\u8D25"), std::wstring::npos)
      << u8"打开补丁失败 (standard error) is not on the console";

  // JSON is UTF-8: its names show as characters too.
  EXPECT_EQ(run(L"list --json --dir " + quoted("game")), 0);
  EXPECT_NE(screenText(screen_).find(L"\u6751\u5E84.map"), std::wstring::npos)
      << u8"村庄.map is not on the console";
}

// A console another program shares (as a script's or a prompt's): vpatch alone does not
// wait, and says in Chinese first that no command was given.
TEST_F(Console, VpatchAloneInASharedConsoleExitsAtOnce) {
  EXPECT_EQ(run(L""), 2);
  const std::wstring screen = screenText(screen_);
  EXPECT_NE(screen.find(cp936ToWide(texts::kNoCommand).value()), std::wstring::npos);
  EXPECT_EQ(screen.find(cp936ToWide(texts::kGreeting).value()), std::wstring::npos);
}

// Without a backup named and several of this archive beside the program, the restore
// asks in a console which one, and takes the one whose number is typed; anything else is
// no choice and writes nothing.
TEST_F(Console, RestoreWithoutAFileAsksWhichBackupAndTakesTheOneChosen) {
  CaseFolder cases;
  VpatchCopy vpatch;
  // The sample game, whole: the case folder's archive is a cut copy no backup could restore.
  const std::string game = cases.path("sample");
  std::filesystem::create_directories(cases.dir().path() / "sample");
  writeSampleGame(game, cases.path("sample.patch"));
  const Bytes original = readFile(archivePath(game));
  const std::string folder = vpatch.folder().file("备份");
  ASSERT_EQ(
      vpatch.run({"backup", "--dir", game, "-o", folder + "\\Data.qpk-20260101-080000.backup"})
          .exitCode,
      0);
  ASSERT_EQ(vpatch.run({"install", "--dir", game, cases.path("sample.patch")}).exitCode, 0);
  const Bytes installed = readFile(archivePath(game));
  ASSERT_EQ(
      vpatch.run({"backup", "--dir", game, "-o", folder + "\\Data.qpk-20260102-080000.backup"})
          .exitCode,
      0);
  const std::wstring program = cp936ToWide(vpatch.program()).value();
  const std::wstring restore = L"restore --dir \"" + cp936ToWide(game).value() + L"\"";

  type(L"x\r");
  EXPECT_EQ(run(restore, program), 2);
  EXPECT_NE(screenText(screen_).find(cp936ToWide(texts::kNoBackupChosen).value()),
            std::wstring::npos);
  EXPECT_EQ(readFile(archivePath(game)), installed);

  // Newest first: 2 is the one made before the install.
  type(L"2\r");
  EXPECT_EQ(run(restore, program), 0);
  const std::wstring screen = screenText(screen_);
  EXPECT_NE(screen.find(cp936ToWide(texts::kChooseBackup).value()), std::wstring::npos);
  EXPECT_NE(screen.find(L"2026-01-02 08:00:00"), std::wstring::npos);
  EXPECT_NE(screen.find(cp936ToWide(texts::kRestored).value()), std::wstring::npos);
  EXPECT_EQ(readFile(archivePath(game)), original);
}

}  // namespace
}  // namespace vardelm::test
