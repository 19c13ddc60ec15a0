// Writes a small sample game folder (Data.qpk) and a matching patch, for the demo and
// for trying the program by hand:  vardelm-sample GAME_DIR PATCH_FILE
#include <cstdio>
#include <exception>

#include "tests/support/fixtures.h"

int main(int argc, char** argv) {
  using namespace vardelm::test;
  if (argc != 3) {
    std::fprintf(stderr, "usage: vardelm-sample GAME_DIR PATCH_FILE\n");
    return 2;
  }
  try {
    writeSampleGame(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vardelm-sample: %s\n", e.what());
    return 1;
  }
  return 0;
}
