#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "tests/cli/run_vpatch.h"
#include "tests/support/fixtures.h"

extern char** environ;

namespace vardelm::test {

namespace {

std::string vpatchPath() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vpatch").string();
}

std::string slurp(const std::string& path) {
  const Bytes bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

enum class Output { File, Full, ClosedPipe };

VpatchRun run(const std::vector<std::string>& args, const std::string& cwd, Output output) {
  TempDir capture;
  const bool failingOutput = output != Output::File;
  const std::string outPath = output == Output::Full ? "/dev/full" : capture.file("stdout");
  const std::string errPath = capture.file("stderr");
  const std::string program = vpatchPath();

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pipeEnds[2] = {-1, -1};
  if (output == Output::ClosedPipe) {
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
    ::close(pipeEnds[0]);  // the reader is gone before the writer starts
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  VpatchRun result;
  pid_t pid = 0;
  const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
  if (started != 0) return result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  // A signal, SIGPIPE above all, as a shell gives it: 128 + its number.
  if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
  if (!failingOutput) result.out = slurp(outPath);
  result.err = slurp(errPath);
  return result;
}

}  // namespace

VpatchRun runVpatch(const std::vector<std::string>& args, const std::string& cwd) {
  return run(args, cwd, Output::File);
}

VpatchRun runVpatchFailingOutput(const std::vector<std::string>& args, const std::string& cwd) {
  return run(args, cwd, Output::Full);
}

VpatchRun runVpatchClosedPipe(const std::vector<std::string>& args, const std::string& cwd) {
  return run(args, cwd, Output::ClosedPipe);
}

// The arguments are bytes here: UTF-8 passes as it is.
VpatchRun runVpatchUtf8(const std::vector<std::string>& args, const std::string& cwd) {
  return runVpatch(args, cwd);
}

}  // namespace vardelm::test
