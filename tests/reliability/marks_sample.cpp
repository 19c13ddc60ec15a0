// Writes the sample game and its patch, and prints where the journal of that patch's
// install puts its two marks (L + M + J - 16, the install's own figures), for the test
// that cuts vpatch.exe's marks' write under Wine:  vardelm-marks-sample GAME_DIR PATCH
#include <cstdio>
#include <exception>

#include "core/format/patch_file.h"
#include "core/format/patch_reader.h"
#include "core/install/install_admission.h"
#include "tests/support/fixtures.h"

int main(int argc, char** argv) {
  using namespace vardelm;
  if (argc != 3) {
    std::fprintf(stderr, "usage: vardelm-marks-sample GAME_DIR PATCH_FILE\n");
    return 2;
  }
  try {
    test::writeSampleGame(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vardelm-marks-sample: %s\n", e.what());
    return 1;
  }
  const auto package = readPatch(argv[2]);
  if (!package) {
    std::fprintf(stderr, "vardelm-marks-sample: the sample patch does not read\n");
    return 1;
  }
  const DryRun run = dryRunInstall(argv[1], *package);
  if (run.admission.verdict != AdmissionVerdict::Write || run.admission.journalLength == 0) {
    std::fprintf(stderr, "vardelm-marks-sample: the sample install writes no journal\n");
    return 1;
  }
  std::printf("%lld\n",
              static_cast<long long>(run.admission.plan.archiveLength + package->payload.size() +
                                     run.admission.journalLength - 16));
  return 0;
}
