#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "cli/terminal.h"
#include "core/text/cp936.h"

namespace vardelm::cli {

namespace {

FileFailure lastFailure;

bool failed() {
  lastFailure = {failureKindOf(errno), errno};
  return false;
}

}  // namespace

std::string forTerminal(const Text& text) { return cp936ToUtf8Lossy(text); }

bool fromArgument(const std::string& arg, Text* out) {
  auto converted = utf8ToCp936(arg);
  if (!converted) return false;
  *out = std::move(*converted);
  return true;
}

std::optional<std::vector<std::string>> programArguments(int argc, char** argv, int*) {
  // With argc 0 there is no name to skip, and the range stays empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool writeText(std::FILE* stream, std::string_view text, Encoding) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() || failed();
}

bool flushText(std::FILE* stream) { return std::fflush(stream) == 0 || failed(); }

FileFailure lastTextFailure() { return lastFailure; }

// EPIPE then comes back from the write, as a full disk's ENOSPC does.
void prepareStreams() { ::signal(SIGPIPE, SIG_IGN); }

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

bool aloneInOwnConsole() { return false; }

void waitForKey() {}

bool argumentsMayHoldQuotes() { return true; }

bool isSystemHelpArgument(const std::string& arg) {
  static_cast<void>(arg);
  return false;
}

}  // namespace vardelm::cli
