// Runs the vpatch program that was built beside this test program and collects what it
// printed, through files (tests/support/process.h starts it).
// Backends: run_vpatch_posix.cpp, run_vpatch_win.cpp (the texts' code pages, CR LF).
#pragma once

#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace vardelm::test {

struct VpatchRun {
  int exitCode = -1;  // -1 when it could not be started (err says why) or did not exit normally
  std::string out;
  std::string err;
};

// Arguments are passed as they are: in the terminal's encoding (UTF-8 natively, code page
// 936 on Windows). The child runs in folder cwd (the current one when empty). On Windows
// the C runtime's CR LF line ends come back as LF.
VpatchRun runVpatch(const std::vector<std::string>& args, const std::string& cwd = "");

// The same with arguments in UTF-8, as a Linux shell or a Unicode command line gives
// them: on Windows they reach the child as a wide command line, so characters that code
// page 936 lacks really arrive.
VpatchRun runVpatchUtf8(const std::vector<std::string>& args, const std::string& cwd = "");

// The same with a standard output that fails every write: /dev/full natively (a full
// device), on Windows a file handle without write access. out is then empty.
VpatchRun runVpatchFailingOutput(const std::vector<std::string>& args, const std::string& cwd = "");

// The same with a standard output that is a pipe whose reader has gone: its read end is
// closed before vpatch starts, so its first write meets the closed pipe however little it
// writes (a "| head -1" whose output fits the pipe's buffer proves nothing). out is empty.
VpatchRun runVpatchClosedPipe(const std::vector<std::string>& args, const std::string& cwd = "");

// The same with the program at the path given (a copy of vpatch in a folder of its own,
// with what it keeps beside itself), a code page 936 text.
VpatchRun runVpatchAt(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd = "");

// A copy of vpatch in a fresh folder of its own: what it keeps beside itself (Config.ini,
// the backup folder) is the test's alone.
class VpatchCopy {
 public:
  VpatchCopy();
  const TempDir& folder() const { return folder_; }
  const std::string& program() const { return program_; }
  VpatchRun run(const std::vector<std::string>& args) const { return runVpatchAt(program_, args); }

 private:
  TempDir folder_;
  std::string program_;
};

}  // namespace vardelm::test
