/*
 * Runs a program to its end: a Process is started, waited for and reduced to one number, with -1
 * standing for a missing exit code.
 */
#include "tests/support/process.h"

namespace vardelm::test {

int runToEnd(const ProgramStart& start, std::optional<Millis> timeout) {
  Process process(start);  // ended, if still running, when it goes
  return process.wait(timeout).value_or(-1);
}

int runToEnd(const std::string& program, const std::vector<std::string>& args,
             std::optional<Millis> timeout) {
  ProgramStart start;
  start.program = program;
  start.args = args;
  return runToEnd(start, timeout);
}

}  // namespace vardelm::test
