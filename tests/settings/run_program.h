// Runs a program of ours in a folder of the test's choosing and waits for it.
// Backends: run_program_posix.cpp (posix_spawn), run_program_win.cpp (CreateProcessA).
#pragma once

#include <string>
#include <vector>

namespace vardelm::test {

// The exit code, or -1 when it could not be started or did not end normally. Output is
// dropped (files, not pipes: under Wine a pipe passes through the wine server).
int runProgram(const std::string& program, const std::vector<std::string>& args);

}  // namespace vardelm::test
