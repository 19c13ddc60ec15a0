#include <filesystem>

#include "core/text/cp936.h"
#include "tests/cli/run_vpatch.h"
#include "tests/support/fixtures.h"
#include "tests/support/process.h"

namespace vardelm::test {

namespace {

std::string slurp(const std::string& path) {
  const Bytes bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// The C runtime writes text-mode output with CR LF line ends.
std::string withLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// The program path, the folder and the arguments of runVpatch are code page 936 texts, as
// the tests hold them; vpatch takes its command line wide, so they reach it the same
// whatever the system's ANSI code page. runVpatchUtf8's arguments are UTF-8: the paths
// are converted to it so that all the texts of the start are.
enum class Output { File, Failing, ClosedPipe };

VpatchRun run(StartText text, const std::vector<std::string>& args, const std::string& cwd,
              Output output = Output::File,
              const std::string& program = besideThisProgram("vpatch.exe")) {
  VpatchRun result;
  TempDir capture;
  const std::string outPath = capture.file("stdout");
  const std::string errPath = capture.file("stderr");
  ProgramStart start;
  start.text = text;
  start.program = program;
  start.args = args;
  start.cwd = cwd;
  start.outPath = outPath;
  start.errPath = errPath;
  start.failingOutput = output == Output::Failing;
  start.closedPipeOutput = output == Output::ClosedPipe;
  if (text == StartText::Utf8) {
    for (std::string* path : {&start.program, &start.cwd, &start.outPath, &start.errPath}) {
      auto utf8 = cp936ToUtf8(*path);
      if (!utf8) {
        result.err = "the path " + *path + " is not code page 936\n";
        return result;
      }
      *path = std::move(*utf8);
    }
  }
  Process vpatch(start);
  if (!vpatch.started()) {
    result.err = vpatch.failure() + "\n";
    return result;
  }
  result.exitCode = vpatch.wait().value_or(-1);
  if (output == Output::File) result.out = withLf(slurp(outPath));
  result.err = withLf(slurp(errPath));
  return result;
}

}  // namespace

VpatchRun runVpatch(const std::vector<std::string>& args, const std::string& cwd) {
  return run(StartText::Cp936, args, cwd);
}

VpatchRun runVpatchUtf8(const std::vector<std::string>& args, const std::string& cwd) {
  return run(StartText::Utf8, args, cwd);
}

VpatchRun runVpatchAt(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd) {
  return run(StartText::Cp936, args, cwd, Output::File, program);
}

VpatchRun runVpatchFailingOutput(const std::vector<std::string>& args, const std::string& cwd) {
  return run(StartText::Cp936, args, cwd, Output::Failing);
}

VpatchRun runVpatchClosedPipe(const std::vector<std::string>& args, const std::string& cwd) {
  return run(StartText::Cp936, args, cwd, Output::ClosedPipe);
}

VpatchCopy::VpatchCopy() : program_(folder_.file("vpatch.exe")) {
  writeFile(program_, readFile(besideThisProgram("vpatch.exe")));
  std::filesystem::permissions(textPath(program_), std::filesystem::perms::owner_all);
}

}  // namespace vardelm::test
