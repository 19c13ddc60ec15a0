#include <unistd.h>

#include "cli/terminal.h"
#include "core/cp936.h"

namespace vardelm::cli {

std::string forTerminal(const Text& text) { return cp936ToUtf8Lossy(text); }

bool fromArgument(const std::string& arg, Text* out) {
  auto converted = utf8ToCp936(arg);
  if (!converted) return false;
  *out = std::move(*converted);
  return true;
}

int firstInexactArgument() { return 0; }

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

}  // namespace vardelm::cli
