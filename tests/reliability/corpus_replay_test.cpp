// The fuzz corpus, replayed through the fuzz targets' checks by the ordinary suites
// (natively and under the sanitizers), so that every finding stays fixed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/fuzz/fuzz_targets.h"

namespace vardelm::fuzz {
namespace {

namespace fs = std::filesystem;

template <typename Check>
void replay(const char* target, Check check) {
  const fs::path dir = fs::path(VARDELM_FUZZ_CORPUS) / target;
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  int inputs = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    EXPECT_EQ(check(data.data(), data.size()), "") << entry.path();
    ++inputs;
  }
  EXPECT_GT(inputs, 3);
}

TEST(FuzzCorpus, ReadPatch) { replay("read_patch", checkReadPatch); }
TEST(FuzzCorpus, Install) { replay("install", checkInstall); }
TEST(FuzzCorpus, Bundle) { replay("bundle", checkBundle); }

}  // namespace
}  // namespace vardelm::fuzz
