// What vpatch needs of its terminal: the encoding texts are shown in, and whether a
// stream is a terminal (progress is drawn only there).
// Backends: terminal_posix.cpp, terminal_win.cpp.
#pragma once

#include <cstdio>
#include <string>

#include "core/bytes.h"

namespace vardelm::cli {

// A code page 936 text in the terminal's encoding: UTF-8 on Linux, unchanged on Windows.
std::string forTerminal(const Text& text);
// An argument or list-file line as a code page 936 text; false when it cannot be one.
bool fromArgument(const std::string& arg, Text* out);

// The number (from 1) of the first argument the system could only hand over with a
// replacement character, or 0. On Windows the ANSI arguments are made from a Unicode
// command line, and a character code page 936 lacks becomes "?"; elsewhere arguments
// are the bytes given.
int firstInexactArgument();

bool isTerminal(std::FILE* stream);

// A bar on stderr, redrawn in place; nothing at all when stderr is not a terminal.
class ProgressBar {
 public:
  ProgressBar();
  ~ProgressBar();
  void show(int percent);

 private:
  bool enabled_;
  bool drawn_ = false;
};

}  // namespace vardelm::cli
