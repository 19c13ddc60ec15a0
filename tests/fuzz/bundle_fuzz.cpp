// libFuzzer entry point for bundles: any file handed to inspect, install or the window.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = vardelm::fuzz::checkBundle(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "bundle_fuzz: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
