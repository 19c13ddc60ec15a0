// libFuzzer entry point for a whole install over an in-memory archive.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = vardelm::fuzz::checkInstall(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "install_fuzz: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
