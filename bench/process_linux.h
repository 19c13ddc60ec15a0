// Running one measurement in a child process of its own (Linux only, as is the whole
// benchmark), so that each gets its own peak memory and its own I/O accounting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vardelm::bench {

struct ChildRun {
  bool started = false;
  int exitCode = -1;               // -1 when it did not exit normally
  std::string output;              // everything it wrote to standard output
  double seconds = 0;              // wall time from start to exit, as the parent saw it
  int64_t maxRssKiB = 0;           // ru_maxrss: the child's peak resident memory
  int64_t wchar = -1;              // bytes it passed to write calls (/proc/PID/io), stdout included
  int64_t storageWriteBytes = -1;  // bytes it caused to be sent to storage
  int64_t readCalls = -1;          // its read system calls (syscr), and write calls (syscw)
  int64_t writeCalls = -1;
};

// Runs argv[0] (a path) with the arguments and waits for it.
ChildRun runChild(const std::vector<std::string>& argv);

// Peak resident memory of this process so far, in KiB (VmHWM), or -1.
int64_t peakMemoryKiB();
// Bytes this process has passed to write calls so far (wchar), or -1.
int64_t bytesPassedToWrite();
// The read and write system calls this process has made so far (syscr, syscw), or -1.
int64_t readCallsMade();
int64_t writeCallsMade();

// The path of the running program.
std::string selfPath();

}  // namespace vardelm::bench
