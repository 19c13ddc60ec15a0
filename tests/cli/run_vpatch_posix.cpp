/*
 * Starts vpatch as a child process, waits for it and hands back its exit code and what it printed.
 * The public functions differ only in the arguments they pass to one shared run(), which sends the
 * child's output to files in a folder made for that call, so runs share no state.
 */
#include <filesystem>

#include "tests/cli/run_vpatch.h"
#include "tests/support/fixtures.h"
#include "tests/support/process.h"

namespace vardelm::test {

namespace {

std::string slurp(const std::string& path) {
  const Bytes bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

enum class Output { File, Failing, ClosedPipe };

VpatchRun run(const std::vector<std::string>& args, const std::string& cwd, Output output,
              const std::string& program = besideThisProgram("vpatch")) {
  TempDir capture;
  ProgramStart start;
  start.program = program;
  start.args = args;
  start.cwd = cwd;
  start.outPath = capture.file("stdout");
  start.errPath = capture.file("stderr");
  start.failingOutput = output == Output::Failing;
  start.closedPipeOutput = output == Output::ClosedPipe;
  VpatchRun result;
  Process vpatch(start);
  // Here exitCode keeps its initial -1, and the capture files are not read.
  if (!vpatch.started()) {
    result.err = vpatch.failure() + "\n";
    return result;
  }
  // Waiting comes before reading, since until the child ends its files may be incomplete.
  result.exitCode = vpatch.wait().value_or(-1);
  if (output == Output::File) result.out = slurp(start.outPath);
  result.err = slurp(start.errPath);
  return result;
}

}  // namespace

VpatchRun runVpatch(const std::vector<std::string>& args, const std::string& cwd) {
  return run(args, cwd, Output::File);
}

VpatchRun runVpatchAt(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd) {
  return run(args, cwd, Output::File, program);
}

VpatchRun runVpatchFailingOutput(const std::vector<std::string>& args, const std::string& cwd) {
  return run(args, cwd, Output::Failing);
}

VpatchRun runVpatchClosedPipe(const std::vector<std::string>& args, const std::string& cwd) {
  return run(args, cwd, Output::ClosedPipe);
}

// The arguments are bytes here: UTF-8 passes as it is.
VpatchRun runVpatchUtf8(const std::vector<std::string>& args, const std::string& cwd) {
  return runVpatch(args, cwd);
}

// Needs folder_ declared before program_ in the class, as members are initialised in declaration
// order.
VpatchCopy::VpatchCopy() : program_(folder_.file("vpatch")) {
  writeFile(program_, readFile(besideThisProgram("vpatch")));
  // Replaces the mode with 0700: copying bytes carries no execute permission over, and without it
  // the copy could not be started.
  std::filesystem::permissions(textPath(program_), std::filesystem::perms::owner_all);
}

}  // namespace vardelm::test
