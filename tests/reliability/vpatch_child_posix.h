// The real vpatch run as a child process natively, with a hook that runs in the child
// before the program starts (a file-size limit, another user), and a small tmpfs for the
// tests of full and read-only disks.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace vardelm::test {

struct Exit {
  int code = -1;  // the exit status, or -1 when a signal ended it
  int signal = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs vpatch with args; inChild runs in the child just before exec. With a wrapper, runs
// that program with its arguments, then vpatch and args (strace, say).
inline Exit runVpatch(const std::vector<std::string>& args, const TempDir& scratch,
                      const std::function<void()>& inChild,
                      const std::vector<std::string>& wrapper = {}) {
  const std::string outPath = scratch.file("stdout");
  const std::string errPath = scratch.file("stderr");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) ::_exit(127);
    ::dup2(out, 1);
    ::dup2(err, 2);
    inChild();
    std::vector<char*> argv;
    for (const std::string& a : wrapper) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(const_cast<char*>(VARDELM_VPATCH));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (wrapper.empty())
      ::execv(VARDELM_VPATCH, argv.data());
    else
      ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  Exit result;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return result;
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  const Bytes out = readFile(outPath);
  const Bytes err = readFile(errPath);
  result.out.assign(out.begin(), out.end());
  result.err.assign(err.begin(), err.end());
  return result;
}

inline Exit runVpatch(const std::vector<std::string>& args, const TempDir& scratch) {
  return runVpatch(args, scratch, [] {});
}

// A small tmpfs mounted for one test and detached when it ends. Mounting needs root;
// without it, or when the mount is refused, why() says so for the skip message.
class Tmpfs {
 public:
  // type "tmpfs", or "ramfs" (which states no size at all).
  Tmpfs(const std::filesystem::path& at, const char* options, const char* type = "tmpfs")
      : at_(at) {
    if (::geteuid() != 0) {
      why_ = "mounts a small tmpfs and needs root: skipped";
      return;
    }
    std::filesystem::create_directories(at_);
    if (::mount(type, at_.c_str(), type, MS_NOSUID | MS_NODEV, options) != 0) {
      why_ = std::string("could not mount a ") + type + " (" + std::strerror(errno) + "): skipped";
      return;
    }
    mounted_ = true;
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace vardelm::test
