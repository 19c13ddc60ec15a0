// The way back as a player takes it, from the unpacked release: the batch files run by
// cmd as Explorer starts them (a double-click, a file dropped onto one), their pause
// answered; vpatch.exe started alone in a console of its own; a quoted path ending in a
// backslash on a command line as Windows splits it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "core/install/install_outcome.h"
#include "core/text/wide_text_win.h"
#include "tests/release/release_names.h"
#include "tests/support/fixtures.h"

namespace vardelm::release {
namespace {

std::wstring windowsPath(std::wstring path) {
  if (!path.empty() && path[0] == L'/') {
    for (wchar_t& c : path)
      if (c == L'/') c = L'\\';
    path = L"Z:" + path;
  }
  return path;
}

const std::wstring kUnpacked = windowsPath(L"" VARDELM_RELEASE_UNPACKED) + L"\\" +
                               std::wstring(kFolder.begin(), kFolder.end());

std::wstring wide(const std::string& cp936) { return cp936ToWide(cp936).value(); }
std::string cp936(const std::wstring& text) { return wideToCp936(text).value(); }

std::string readAll(const std::wstring& path) {
  const Bytes bytes = test::readFile(cp936(path));
  return std::string(bytes.begin(), bytes.end());
}

struct Ran {
  int code = -1;
  std::string output;  // standard output and error together, code page 936 bytes
};

// Starts the command line as it stands (no quoting added), standard input a file holding
// input, its output in a file; waits at most a minute.
Ran runCommandLine(const std::wstring& program, std::wstring commandLine,
                   const std::string& input = "\r\n") {
  const test::TempDir io;
  const std::wstring in = wide(io.file("in")), out = wide(io.file("out"));
  test::writeFile(cp936(in), input);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE inFile =
      CreateFileW(in.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE outFile = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, CREATE_ALWAYS, 0, nullptr);
  Ran ran;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inFile;
  si.hStdOutput = outFile;
  si.hStdError = outFile;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                     nullptr, nullptr, &si, &pi)) {
    if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    ran.code = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(inFile);
  CloseHandle(outFile);
  ran.output = readAll(out);
  return ran;
}

std::wstring cmdProgram() {
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  return std::wstring(system, n) + L"\\cmd.exe";
}

// A batch file as Explorer starts it: cmd /c with the file's path quoted and the dropped
// path as Windows passes it (quoted only when it holds a space).
Ran runBatch(const std::wstring& batch, const std::wstring& dropped = L"") {
  std::wstring line = L"cmd.exe /c \"\"" + batch + L"\"";
  if (!dropped.empty()) line += L" " + dropped;
  return runCommandLine(cmdProgram(), line + L"\"");
}

bool has(const Ran& ran, const char* text) { return ran.output.find(text) != std::string::npos; }

// The unpacked release copied into a folder whose name holds a space and Chinese, a game
// folder chosen in its Config.ini, and two patches.
class PlayersPath : public ::testing::Test {
 protected:
  void SetUp() override {
    tools_ = wide(root_.text()) + L"\\Vardelm \x8865\x4E01 \x5DE5\x5177";  // Vardelm 补丁 工具
    ASSERT_TRUE(CreateDirectoryW(tools_.c_str(), nullptr));
    for (const std::wstring& name :
         {std::wstring(L"vpatch.exe"), std::wstring(L"QuorvelPatcher.exe"), kBackupBatch,
          kRestoreBatch})
      ASSERT_TRUE(
          CopyFileW((kUnpacked + L"\\" + name).c_str(), (tools_ + L"\\" + name).c_str(), TRUE))
          << "unpacked by the test command first?";
    CreateDirectoryW(wide(game_).c_str(), nullptr);
    std::vector<test::TestRecord> records;
    for (int k = 0; k < 30; ++k) records.push_back({"m" + std::to_string(k), 1000 + k, k, k});
    test::writeFile(archive_, test::archiveBytes(records, Bytes(4000, 0x41)));
    original_ = test::readFile(archive_);
    test::writeFile(root_.file("one.patch"),
                    test::patchBytes(2, Bytes(3000, 0x62), "m3|0|1|1\r\nm7|9|2|2\r\n"));
    test::writeFile(root_.file("two.patch"), test::patchBytes(1, Bytes(900, 0x63), "m9|0|4|4\r\n"));
    // As the window writes it once the folder is chosen.
    test::writeFile(cp936(tools_ + L"\\Config.ini"),
                    std::string("[目录]\r\n安装目录=") + game_ + "\r\n");
  }

  void install(const std::string& patch) {
    const Ran r =
        runCommandLine(tools_ + L"\\vpatch.exe", L"\"" + tools_ + L"\\vpatch.exe\" install \"" +
                                                     wide(root_.file(patch)) + L"\"");
    ASSERT_EQ(r.code, 0) << r.output;
  }

  test::TempDir root_;
  std::wstring tools_;
  std::string game_ = root_.file("game");
  std::string archive_ = game_ + "\\Data.qpk";
  Bytes original_;
};

TEST(ReleaseBatchFiles, HoldOnlyAsciiAndQuoteEveryPath) {
  for (const std::wstring& name : {kBackupBatch, kRestoreBatch}) {
    SCOPED_TRACE(testing::PrintToString(name));
    const std::string text = readAll(kUnpacked + L"\\" + name);
    ASSERT_FALSE(text.empty());
    for (size_t i = 0; i < text.size(); ++i) {
      ASSERT_LT(static_cast<unsigned char>(text[i]), 0x80u) << "byte " << i;
      if (text[i] == '\n') {
        ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "a bare LF at " << i;
      }
    }
    EXPECT_NE(text.find("setlocal DisableDelayedExpansion\r\n"), std::string::npos);
    EXPECT_NE(text.find("\"%~dp0vpatch.exe\" "), std::string::npos);
    EXPECT_EQ(text.find("%~dp0vpatch.exe\" \"%1"), std::string::npos);
    EXPECT_NE(text.find("\r\npause\r\nexit /b %code%\r\n"), std::string::npos);
  }
}

TEST_F(PlayersPath, BackUpInstallTwiceRestoreByDoubleClick) {
  const Ran backedUp = runBatch(tools_ + L"\\" + kBackupBatch);
  ASSERT_EQ(backedUp.code, 0) << backedUp.output;
  EXPECT_TRUE(has(backedUp, texts::kBackedUp)) << backedUp.output;
  EXPECT_TRUE(has(backedUp, (std::string(texts::kBackupFile) + cp936(tools_) + "\\备份\\").c_str()))
      << backedUp.output;
  install("one.patch");
  install("two.patch");
  ASSERT_NE(test::readFile(archive_), original_);
  const Ran restored = runBatch(tools_ + L"\\" + kRestoreBatch);
  EXPECT_EQ(restored.code, 0) << restored.output;
  EXPECT_TRUE(has(restored, texts::kRestored)) << restored.output;
  EXPECT_EQ(test::readFile(archive_), original_);

  // Without a game folder chosen: vpatch's words, and its code through the pause.
  DeleteFileW((tools_ + L"\\Config.ini").c_str());
  const Ran none = runBatch(tools_ + L"\\" + kBackupBatch);
  EXPECT_EQ(none.code, 2) << none.output;
  EXPECT_TRUE(has(none, texts::kNoGameFolder)) << none.output;
}

// Windows quotes a dropped path only when it holds a space. One with & or ^ and none
// arrives cut (cmd splits at the &, takes the ^ for its escape): it must name no file.
TEST_F(PlayersPath, ADroppedBackupRestoresAndOneArrivingCutNamesNoFile) {
  const std::string saved = root_.file("before.backup");
  ASSERT_EQ(
      runCommandLine(tools_ + L"\\vpatch.exe", L"vpatch.exe backup -o \"" + wide(saved) + L"\"")
          .code,
      0);
  const std::wstring drop = wide(root_.text()) + L"\\drop";
  ASSERT_TRUE(CreateDirectoryW(drop.c_str(), nullptr));
  ASSERT_EQ(drop.find(L' '), std::wstring::npos) << "the test needs a folder without spaces";
  for (const wchar_t* name : {L"a&b.backup", L"a^b.backup", L"with space.backup", L"c&d e.backup"})
    ASSERT_TRUE(CopyFileW(wide(saved).c_str(), (drop + L"\\" + name).c_str(), TRUE));
  install("one.patch");
  const Bytes installed = test::readFile(archive_);

  for (const wchar_t* cut : {L"a&b.backup", L"a^b.backup"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(cut)));
    const Ran r = runBatch(tools_ + L"\\" + kRestoreBatch, drop + L"\\" + cut);
    EXPECT_TRUE(has(r, texts::kBackupUnreadable)) << r.output;
    EXPECT_EQ(test::readFile(archive_), installed);
  }
  for (const wchar_t* spaced : {L"with space.backup", L"c&d e.backup"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(spaced)));
    const Ran r = runBatch(tools_ + L"\\" + kRestoreBatch, L"\"" + drop + L"\\" + spaced + L"\"");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::readFile(archive_), original_);
    test::writeFile(archive_, installed);
  }
}

// By the command line's rules, \" in "D:\Games\Vardelm\" is a quote inside the argument,
// and the arguments after it go with it: told in Chinese, nothing written.
TEST_F(PlayersPath, AQuotedFolderEndingInABackslashIsTold) {
  const std::wstring vpatch = tools_ + L"\\vpatch.exe";
  const std::wstring out = wide(root_.file("x.backup"));
  for (const std::wstring& arguments :
       {L"backup --dir \"" + wide(game_) + L"\\\" -o \"" + out + L"\"",
        L"restore \"" + out + L"\" --dir \"" + wide(game_) + L"\\\""}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const Ran r = runCommandLine(vpatch, L"vpatch.exe " + arguments);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.output.substr(0, r.output.find('\r')), texts::kQuoteInArgument) << r.output;
    EXPECT_TRUE(has(r, "holds a \"")) << r.output;
    EXPECT_TRUE(has(r, "--help' for more information.")) << r.output;
  }
  EXPECT_EQ(GetFileAttributesW(out.c_str()), INVALID_FILE_ATTRIBUTES);
  // The same folder without the last \, or with it twice, works.
  for (const std::wstring& dir : {wide(game_), wide(game_) + L"\\\\"}) {
    const Ran r =
        runCommandLine(vpatch, L"vpatch.exe backup --dir \"" + dir + L"\" -o \"" + out + L"\" -f");
    EXPECT_EQ(r.code, 0) << r.output;
  }
}

// Every character on a console's screen, row after row.
std::wstring screenText() {
  HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  std::wstring text;
  if (screen != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(screen, &info)) {
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    text.assign(cells, L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(screen, text.data(), cells, COORD{0, 0}, &read);
    text.resize(read);
  }
  if (screen != INVALID_HANDLE_VALUE) CloseHandle(screen);
  return text;
}

// As Explorer starts it: a console of its own, nothing else in it. It says what it is and
// waits for a key, then exits 2.
TEST(VpatchAlone, InAConsoleOfItsOwnGreetsAndWaitsForAKey) {
  const std::wstring program = kUnpacked + L"\\vpatch.exe";
  std::wstring line = L"\"" + program + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                             CREATE_NEW_CONSOLE, nullptr, nullptr, &si, &pi));
  // A failed check never leaves it waiting.
  struct Ender {
    HANDLE process;
    ~Ender() {
      if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 1);
    }
  } ender{pi.hProcess};
  // Attached, this process would be a second one in its console: it would not be alone.
  // It only ever waits once it found itself alone, so still running after a while, it
  // has passed that look and may be attached to.
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 5000), static_cast<DWORD>(WAIT_TIMEOUT))
      << "it did not wait for a key";
  FreeConsole();
  ASSERT_TRUE(AttachConsole(pi.dwProcessId));
  const std::wstring greeting = cp936ToWide(texts::kGreeting).value();
  std::wstring screen;
  for (int i = 0; i < 50 && screen.find(greeting) == std::wstring::npos; ++i) {
    screen = screenText();
    if (screen.find(greeting) == std::wstring::npos) Sleep(100);
  }
  EXPECT_NE(screen.find(greeting), std::wstring::npos) << "the greeting is not on its console";
  EXPECT_NE(screen.find(cp936ToWide(texts::kGreetingWhere).value()), std::wstring::npos);
  // Still waiting: nothing ends it but a key.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 500), static_cast<DWORD>(WAIT_TIMEOUT));
  HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  INPUT_RECORD key[2]{};
  for (int k = 0; k < 2; ++k) {
    key[k].EventType = KEY_EVENT;
    key[k].Event.KeyEvent.bKeyDown = k == 0;
    key[k].Event.KeyEvent.wRepeatCount = 1;
    key[k].Event.KeyEvent.wVirtualKeyCode = VK_SPACE;
    key[k].Event.KeyEvent.uChar.UnicodeChar = L' ';
  }
  DWORD written = 0;
  EXPECT_TRUE(WriteConsoleInputW(input, key, 2, &written));
  CloseHandle(input);
  FreeConsole();
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), static_cast<DWORD>(WAIT_OBJECT_0))
      << "it did not end on a key";
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 2u);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace
}  // namespace vardelm::release
