#include <io.h>
#include <windows.h>

#include "cli/terminal.h"

namespace vardelm::cli {

// The console and the arguments already speak the ANSI code page, 936.
std::string forTerminal(const Text& text) { return text; }

bool fromArgument(const std::string& arg, Text* out) {
  *out = arg;
  return true;
}

bool isTerminal(std::FILE* stream) {
  DWORD mode = 0;
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

}  // namespace vardelm::cli
