// Judges an archive left by a killed install:
//   vardelm-kill-check ORIGINAL_ARCHIVE PATCH_FILE ARCHIVE_AFTER
// Reads the whole index: every rewritten record must point inside the file at the
// payload's bytes, and every byte outside the rewritten fields and the appended tail
// must be as it was. Prints the phase the install had reached; exits 1 when the
// archive is damaged, 2 on bad arguments.
#include <cstdio>
#include <exception>

#include "core/patch_file.h"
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
    const Verdict v = classify(original, *package, after);
    const char* phase = "damaged";
    switch (v.state) {
      case ArchiveState::Original:
        phase = "before-append";
        break;
      case ArchiveState::PayloadPartial:
        phase = "appending";
        break;
      case ArchiveState::PayloadOnly:
        phase = "appended";
        break;
      case ArchiveState::Rewriting:
        phase = "rewriting";
        break;
      case ArchiveState::Patched:
        phase = "done";
        break;
      case ArchiveState::Damaged:
        break;
    }
    std::printf("%s %zu %zu\n", phase, v.rewritten, v.expected);
    if (v.state == ArchiveState::Damaged) {
      std::fprintf(stderr, "vardelm-kill-check: %s\n", v.problem.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vardelm-kill-check: %s\n", e.what());
    return 2;
  }
  return 0;
}
