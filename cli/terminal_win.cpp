// clang-format off
#include <windows.h>
#include <shellapi.h>  // needs windows.h first
// clang-format on
#include <io.h>

#include "cli/terminal.h"
#include "core/wide_text_win.h"

namespace vardelm::cli {

// The console and the arguments already speak the ANSI code page, 936.
std::string forTerminal(const Text& text) { return text; }

bool fromArgument(const std::string& arg, Text* out) {
  *out = arg;
  return true;
}

int firstInexactArgument() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args) return 0;
  int inexact = 0;
  // The C runtime built argv with the ANSI code page: an argument it could not spell
  // exactly arrived changed.
  for (int i = 1; i < count && inexact == 0; ++i)
    if (!fromWide(CodePage::ansi, args[i])) inexact = i;
  LocalFree(args);
  return inexact;
}

bool isTerminal(std::FILE* stream) {
  DWORD mode = 0;
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

}  // namespace vardelm::cli
