// What vpatch needs of its terminal: the encoding texts are shown in, and whether a
// stream is a terminal (progress is drawn only there).
// Backends: terminal_posix.cpp, terminal_win.cpp.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/file_system.h"
#include "core/text/bytes.h"

namespace vardelm::cli {

// A code page 936 text in the terminal's encoding: UTF-8 on Linux; unchanged on Windows,
// where writeText shows it on a console as characters and sends it elsewhere as the
// code page 936 bytes it is.
std::string forTerminal(const Text& text);
// An argument (from programArguments) as a code page 936 text; false when it cannot be one.
bool fromArgument(const std::string& arg, Text* out);

// The program's arguments after its name. On Windows they are taken wide from the
// command line and converted with code page 936 whatever the system's ANSI code page,
// so they are the program's own texts; elsewhere they are the bytes given. nullopt when
// one cannot be converted (a character code page 936 lacks), with its number (from 1)
// in *bad.
std::optional<std::vector<std::string>> programArguments(int argc, char** argv, int* bad);

// Whether the argument asks for help as the system's own programs take it besides -h and
// --help: "/?" in vpatch.exe, nothing natively (where "/?" is a path).
bool isSystemHelpArgument(const std::string& arg);

enum class Encoding {
  Terminal,  // what forTerminal gives (and ASCII)
  Utf8,      // JSON
};
// Writes text to stdout or stderr. A Windows console is given the characters (so it
// shows them whatever its code page); a file or pipe gets the bytes as they are. False
// when not all of it was written.
bool writeText(std::FILE* stream, std::string_view text, Encoding encoding = Encoding::Terminal);
// Flushes the stream; false when what it still held could not be written.
bool flushText(std::FILE* stream);
// Why the last write or flush of a stream that failed did ("Broken pipe (errno 32)").
FileFailure lastTextFailure();

// Called first in main: a write to a pipe whose reader has gone must fail like any other
// write and leave the exit code to the command (by default POSIX ends the process with
// SIGPIPE, silently, after an install that did its work).
void prepareStreams();

bool isTerminal(std::FILE* stream);

// Whether the process is alone in a console of its own, its standard input that console:
// vpatch.exe started from Explorer, whose console closes as soon as it exits. Never
// natively, nor in a script or a console another program shares.
bool aloneInOwnConsole();
// Waits for a key on the console (aloneInOwnConsole).
void waitForKey();

// Whether an argument may hold '"': natively a name can; on Windows none can, and one in
// an argument is a quoted path ending in \ whose quote the rules of the command line took
// into the argument (with the arguments after it).
bool argumentsMayHoldQuotes();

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
