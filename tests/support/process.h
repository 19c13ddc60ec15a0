// Starting a program from a test, the one way every test does it. The child's standard
// streams go to files or nowhere, never pipes: under Wine a console child's output would
// otherwise pass through the wine server. Backends: process_posix.cpp (posix_spawn),
// process_win.cpp (CreateProcessW: every text crosses as UTF-16, whatever the system's
// ANSI code page; the child runs in a job that ends it with the test program).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vardelm::test {

// How the texts of a ProgramStart are written. On Windows they are converted to UTF-16
// from it; natively they are the file system's and the arguments' bytes either way.
enum class StartText { Cp936, Utf8 };

struct ProgramStart {
  std::string program;            // the program's path
  std::vector<std::string> args;  // after the program's own name, each passed as it is
  StartText text = StartText::Cp936;
  std::string cwd;  // where it runs; the test's current folder when empty
  // Files made afresh for standard output and error; either dropped when empty. The same
  // path for both gives one file with both streams, as a terminal shows them.
  std::string outPath;
  std::string errPath;
  // Standard output refuses every write: natively it is /dev/full (a full device), on
  // Windows outPath (which must then be given) opened without write access.
  bool failingOutput = false;
  // Standard output is a pipe whose read end is closed before the program starts, so its
  // first write meets a pipe without a reader, however little it writes.
  bool closedPipeOutput = false;
  // Standard input is always the null device.
};

using Millis = std::chrono::milliseconds;

class Process {
 public:
  explicit Process(const ProgramStart& start);  // starts it; see started()
  ~Process();                                   // ends it if still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const;
  // Why it did not start, with the system's code; empty when it did.
  const std::string& failure() const;
  // The system's number for the process; 0 when it did not start.
  int64_t id() const;
  bool running() const;
  // Waits until it ends, or the timeout passes (never, when none is given). Its exit
  // code; nullopt when it did not start, is still running, or was ended by a signal.
  std::optional<int> wait(std::optional<Millis> timeout = std::nullopt);
  // Ends it at once and waits for it.
  void kill();

  // The backend's own record of the process (process_win.h shows the Windows one).
  struct Native;
  const Native& native() const { return *native_; }

 private:
  std::unique_ptr<Native> native_;
};

// The path of a file beside the running test program (a program built with it), as a
// ProgramStart's code page 936 text on Windows and the file system's bytes natively.
std::string besideThisProgram(const std::string& name);

// Starts the program and waits for it: its exit code, or -1 when it could not be
// started, did not end normally, or outlived the timeout (it is then ended).
int runToEnd(const ProgramStart& start, std::optional<Millis> timeout = std::nullopt);
// The same for a program and its code page 936 arguments, its output dropped.
int runToEnd(const std::string& program, const std::vector<std::string>& args,
             std::optional<Millis> timeout = std::nullopt);

}  // namespace vardelm::test
