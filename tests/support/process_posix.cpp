// POSIX backend of starting a program: posix_spawn, with the streams opened in the child.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/support/process.h"

extern char** environ;

namespace vardelm::test {

struct Process::Native {
  pid_t pid = 0;
  std::string failure;
  // Filled once, by whichever of running() and wait() reaps the child: a reaped pid cannot be
  // waited for again, so both look here first.
  std::optional<int> status;  // waitpid's, once it has ended
};

namespace {

// How often a wait with a timeout looks again.
constexpr Millis kPollInterval{5};

}  // namespace

Process::Process(const ProgramStart& start) : native_(std::make_unique<Native>()) {
  std::vector<char*> argv;
  // argv borrows start's strings, which outlive the posix_spawn call below.
  argv.push_back(const_cast<char*>(start.program.c_str()));
  for (const std::string& a : start.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const int created = O_WRONLY | O_CREAT | O_TRUNC;
  // The child carries these out in the order they are added: descriptor 1 is ready before 2 is
  // copied from it, and the folder changes last, so relative output paths are resolved in the
  // test's folder.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pipeEnds[2] = {-1, -1};
  // Both ends close on exec; the copy that dup2 puts on descriptor 1 does not, so the child keeps
  // just that one.
  if (start.closedPipeOutput && ::pipe2(pipeEnds, O_CLOEXEC) == 0) {
    ::close(pipeEnds[0]);  // the reader is gone before the writer starts
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  } else if (start.failingOutput) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
  } else if (!start.outPath.empty())
    posix_spawn_file_actions_addopen(&actions, 1, start.outPath.c_str(), created, 0644);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // One path for both streams means one open file and one offset. Opening it twice would let each
  // stream overwrite the other's bytes.
  const bool streamsShared = !start.failingOutput && !start.closedPipeOutput;
  if (!start.errPath.empty() && start.errPath == start.outPath && streamsShared)
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else if (!start.errPath.empty())
    posix_spawn_file_actions_addopen(&actions, 2, start.errPath.c_str(), created, 0644);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!start.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, start.cwd.c_str());

  const int spawned =
      posix_spawn(&native_->pid, start.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);  // the child holds its own copy
  // posix_spawn returns its error number. The pid is unspecified after a failure, so it is set to
  // 0, which started() reads as not started.
  if (spawned != 0) {
    native_->pid = 0;
    native_->failure = "starting " + start.program + ": " + std::strerror(spawned) + " (errno " +
                       std::to_string(spawned) + ")";
  }
}

Process::~Process() {
  if (running()) kill();
}

bool Process::started() const { return native_->pid != 0; }
const std::string& Process::failure() const { return native_->failure; }
int64_t Process::id() const { return native_->pid; }

bool Process::running() const {
  if (!started() || native_->status) return false;
  int status = 0;
  // WNOHANG gives 0 while the child runs; its pid means it has ended and is now reaped.
  const pid_t r = ::waitpid(native_->pid, &status, WNOHANG);
  if (r == native_->pid) native_->status = status;
  return r == 0;
}

std::optional<int> Process::wait(std::optional<Millis> timeout) {
  if (!started()) return std::nullopt;
  if (!timeout) {
    int status = 0;
    while (!native_->status) {
      if (::waitpid(native_->pid, &status, 0) == native_->pid)
        native_->status = status;
      else if (errno != EINTR)
        return std::nullopt;
    }
  } else {
    const auto until = std::chrono::steady_clock::now() + *timeout;
    // running() stores the status as it polls. A timeout of 12 ms looks at about 0, 5, 10 and 15
    // ms.
    while (running() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(kPollInterval);
  }
  if (!native_->status || !WIFEXITED(*native_->status)) return std::nullopt;
  return WEXITSTATUS(*native_->status);
}

void Process::kill() {
  // Once reaped, the pid may belong to another process, so only a child still running is
  // signalled.
  if (!running()) return;
  ::kill(native_->pid, SIGKILL);
  wait();
}

std::string besideThisProgram(const std::string& name) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

}  // namespace vardelm::test
