// vpatch.exe against an archive the game holds: the in-use text, then the system's
// reason on a second line, exit code 4, nothing written. The other refusals are run
// against the real vpatch natively (reliability's write-limit tests); here is what only
// Windows can refuse.
#include <gtest/gtest.h>
#include <windows.h>

#include "core/platform/file_system.h"
#include "tests/cli/cli_support.h"
#include "tests/cli/run_vpatch.h"
#include "tests/support/fixtures.h"

namespace vardelm::test {
namespace {

TEST(VpatchInstallRefused, ArchiveHeldByTheGameSaysCloseItAndWhy) {
  TempDir dir;
  const Bytes archive = archiveBytes({{"a", 1, 2, 3}});
  writeFile(dir.file("Data.qpk"), archive);
  writeFile(dir.file("New.patch"), patchBytes(1, toBytes("P"), "a|0|7|8\r\n"));
  HANDLE held = CreateFileA(dir.file("Data.qpk").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const VpatchRun run = runVpatch({"install", "--dir", dir.text(), dir.file("New.patch")});
  CloseHandle(held);
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Data.qpk正被其他程序使用，请先关闭游戏再安装补丁\nvpatch install: " +
                         dir.file("Data.qpk") + ": " + systemMessage(ERROR_SHARING_VIOLATION) +
                         " (error 32)\n");
  EXPECT_EQ(readFile(dir.file("Data.qpk")), archive);
}

}  // namespace
}  // namespace vardelm::test
