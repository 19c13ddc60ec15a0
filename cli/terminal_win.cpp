// clang-format off
#include <windows.h>
#include <shellapi.h>  // needs windows.h first
// clang-format on
#include <io.h>

#include <algorithm>
#include <cstdlib>

#include "cli/terminal.h"
#include "core/text/wide_text_win.h"

namespace vardelm::cli {

namespace {

// The stream's console, or null when it goes to a file or a pipe.
HANDLE consoleOf(std::FILE* stream) {
  DWORD mode = 0;
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0 ? h : nullptr;
}

FileFailure lastFailure;

// The C runtime keeps the system's code of a failed write in _doserrno (errno holds its
// own, which is no Windows error code).
bool runtimeFailed() {
  const auto code = static_cast<int>(_doserrno);
  lastFailure = {code != 0 ? failureKindOf(code) : FailureKind::Other, code};
  return false;
}

bool systemFailed() {
  const auto code = static_cast<int>(GetLastError());
  lastFailure = {failureKindOf(code), code};
  return false;
}

}  // namespace

// The arguments are code page 936 texts already (programArguments).
std::string forTerminal(const Text& text) { return text; }

bool fromArgument(const std::string& arg, Text* out) {
  *out = arg;
  return true;
}

std::optional<std::vector<std::string>> programArguments(int, char**, int* bad) {
  // Not the C runtime's argv: it is made with the ANSI code page, and a character that
  // code page lacks arrives as "?".
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) {
    *bad = 0;
    return std::nullopt;
  }
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) {
    auto arg = wideToCp936(wide[i]);
    if (!arg) {
      *bad = i;
      LocalFree(wide);
      return std::nullopt;
    }
    args.push_back(std::move(*arg));
  }
  LocalFree(wide);
  return args;
}

bool writeText(std::FILE* stream, std::string_view text, Encoding encoding) {
  HANDLE console = consoleOf(stream);
  _doserrno = 0;
  if (!console)
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() || runtimeFailed();
  // What the C runtime still holds goes first, so the order stays.
  if (std::fflush(stream) != 0) return runtimeFailed();
  const std::wstring wide = encoding == Encoding::Utf8
                                ? utf8ToWide(text).value_or(cp936ToWideLossy(text))
                                : cp936ToWideLossy(text);
  size_t done = 0;
  while (done < wide.size()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 1u << 15));
    DWORD written = 0;
    if (!WriteConsoleW(console, wide.data() + done, want, &written, nullptr)) return systemFailed();
    if (written == 0) {
      lastFailure = {FailureKind::Other, 0};
      return false;
    }
    done += written;
  }
  return true;
}

bool flushText(std::FILE* stream) {
  _doserrno = 0;
  return std::fflush(stream) == 0 || runtimeFailed();
}

FileFailure lastTextFailure() { return lastFailure; }

// A write to a pipe without a reader fails with an error here already; no signal ends
// the process.
void prepareStreams() {}

bool isTerminal(std::FILE* stream) { return consoleOf(stream) != nullptr; }

bool aloneInOwnConsole() {
  DWORD processes[2];
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return GetConsoleProcessList(processes, 2) == 1 && in != INVALID_HANDLE_VALUE && in != nullptr &&
         GetConsoleMode(in, &mode) != 0;
}

void waitForKey() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  // Keys pressed before the text was there do not count.
  FlushConsoleInputBuffer(in);
  for (;;) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputW(in, &record, 1, &got) || got == 0) return;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}

bool argumentsMayHoldQuotes() { return false; }

bool isSystemHelpArgument(const std::string& arg) { return arg == "/?"; }

}  // namespace vardelm::cli
