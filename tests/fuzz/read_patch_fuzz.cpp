// libFuzzer entry point for the patch reader.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_targets.h"

// Prints a problem checkReadPatch reports, then aborts, because libFuzzer saves an input as a
// finding when the process crashes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = vardelm::fuzz::checkReadPatch(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "read_patch_fuzz: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
