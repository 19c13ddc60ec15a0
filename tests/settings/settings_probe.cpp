// Run by profile_store_win_test from folders of the test's choosing: writes what the
// program finds of itself to the file argv[1], then saves argv[2] when given.
#include <cstdio>

#include "settings/install_directory.h"
#include "settings/program_directory.h"

int main(int argc, char** argv) {
  using namespace vardelm;
  if (argc < 2) return 2;
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) return 3;
  const RememberedDirectory remembered(platformProfileStore(), configFilePath());
  const Text report = programDirectory() + "\n" + configFilePath() + "\n" + remembered.load();
  const bool written = std::fwrite(report.data(), 1, report.size(), out) == report.size();
  if (std::fclose(out) != 0 || !written) return 3;
  if (argc > 2) static_cast<void>(remembered.save(argv[2]));
  return 0;
}
