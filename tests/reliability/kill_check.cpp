// Judges an archive left by a killed install once vpatch repair has run on it:
//   vardelm-kill-check ORIGINAL_ARCHIVE PATCH_FILE ARCHIVE_AFTER
// The archive must be the original (its first L bytes unchanged, an unreferenced tail
// allowed) or exactly the fully patched one, never a mix. Prints "original" or
// "patched"; exits 1 when it is neither (with what is wrong), 2 on bad arguments.
#include <cstdio>
#include <exception>

#include "core/format/patch_file.h"
#include "core/format/patch_reader.h"
#include "tests/support/archive_check.h"
#include "tests/support/fixtures.h"

int main(int argc, char** argv) {
  using namespace vardelm;
  using namespace vardelm::test;
  if (argc != 4) {
    std::fprintf(stderr, "usage: vardelm-kill-check ORIGINAL_ARCHIVE PATCH_FILE ARCHIVE_AFTER\n");
    return 2;
  }
  try {
    const auto package = readPatch(argv[2]);
    if (!package) {
      std::fprintf(stderr, "vardelm-kill-check: cannot read the patch %s\n", argv[2]);
      return 2;
    }
    const Bytes original = readFile(argv[1]);
    const Bytes after = readFile(argv[3]);
    const WholeVerdict v = allOrNothing(original, *package, after);
    switch (v.state) {
      case Whole::Original:
        std::printf("original\n");
        return 0;
      case Whole::Patched:
        std::printf("patched\n");
        return 0;
      case Whole::Mixed:
        break;
    }
    std::printf("mixed\n");
    std::fprintf(stderr, "vardelm-kill-check: %s\n", v.problem.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vardelm-kill-check: %s\n", e.what());
    return 2;
  }
}
