/*
 * Starts the program with its three standard streams on NUL, waits up to 60 seconds and gives its
 * exit code.
 */
#include <windows.h>

#include "tests/settings/run_program.h"

namespace vardelm::test {

int runProgram(const std::string& program, const std::vector<std::string>& args) {
  // Arguments hold no quotes and none ends in a backslash, so quoting them is enough.
  std::string commandLine = "\"" + program + "\"";
  for (const std::string& a : args) commandLine += " \"" + a + "\"";

  // TRUE makes the NUL handle inheritable; without it the new process could not use the handle,
  // even though CreateProcessA is told to pass handles on.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = nul;
  startup.hStdError = nul;
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      0, nullptr, nullptr, &startup, &process);
  // The new process has its own inherited copy, so ours can go before the wait.
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) return -1;
  DWORD code = static_cast<DWORD>(-1);
  const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0 &&
                     GetExitCodeProcess(process.hProcess, &code);
  // A program still running after the 60 seconds is ended here, so none outlives its test.
  if (!ended) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ended ? static_cast<int>(code) : -1;
}

}  // namespace vardelm::test
