#include "bench/process_linux.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vardelm::bench {

namespace {

// A "Name: value" field of a /proc file, as a number; -1 when absent.
int64_t procField(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The name must start the line and be followed by a colon, so write_bytes does not match
    // cancelled_write_bytes. Reading stops at the first non-digit, so "VmHWM: 1234 kB" gives 1234.
    if (line.compare(0, name.size(), name) == 0 && line.size() > name.size() &&
        line[name.size()] == ':') {
      std::istringstream value(line.substr(name.size() + 1));
      int64_t v = -1;
      value >> v;
      return v;
    }
  }
  return -1;
}

}  // namespace

int64_t peakMemoryKiB() { return procField("/proc/self/status", "VmHWM"); }

int64_t bytesPassedToWrite() { return procField("/proc/self/io", "wchar"); }

int64_t readCallsMade() { return procField("/proc/self/io", "syscr"); }

int64_t writeCallsMade() { return procField("/proc/self/io", "syscw"); }

std::string selfPath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

ChildRun runChild(const std::vector<std::string>& argv) {
  ChildRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  run.started = true;
  ::close(out[1]);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0) {
      run.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out[0]);

  // Wait without reaping first: a zombie's I/O counters can still be read.
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string io = "/proc/" + std::to_string(pid) + "/io";
  run.wchar = procField(io, "wchar");
  run.storageWriteBytes = procField(io, "write_bytes");
  run.readCalls = procField(io, "syscr");
  run.writeCalls = procField(io, "syscw");

  int status = 0;
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.maxRssKiB = usage.ru_maxrss;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace vardelm::bench
