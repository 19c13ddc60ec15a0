// vpatch.exe unpack into a folder below which a folder is a link: refused as a name
// leading out of the folder would be, with --force too, and nothing written through it.
// Wine makes neither junctions nor symbolic links; the test command makes a Unix link
// (VARDELM_FOLDER_LINK_DIR: out\data, a link to outside beside it), which Wine shows as a
// folder that is a reparse point, as Windows shows a junction. That real Windows refuses
// a junction made by mklink /J only a run there can show.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "tests/cli/cli_support.h"
#include "tests/cli/run_vpatch.h"
#include "tests/support/fixtures.h"

namespace vardelm::test {
namespace {

TEST(VpatchUnpackLink, AFolderLinkBelowTheFolderIsRefusedAsWineShowsIt) {
  const char* linked = std::getenv("VARDELM_FOLDER_LINK_DIR");
  if (!linked) GTEST_SKIP() << "VARDELM_FOLDER_LINK_DIR is not set (scripts/wine-conditions.sh)";
  const std::string root = linked;
  const DWORD attributes = GetFileAttributesA((root + "\\out\\data").c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(attributes & FILE_ATTRIBUTE_REPARSE_POINT) << "Wine shows no reparse point";

  TempDir dir;
  writeFile(dir.file("p.patch"),
            patchBytes(2, toBytes("newbee"), "data\\a.dds|0|1|2\r\nb|3|3|4\r\n"));
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "--force" : "without --force");
    std::vector<std::string> args = {"unpack", dir.file("p.patch"), "-o", root + "\\out"};
    if (force) args.push_back("-f");
    const VpatchRun run = runVpatch(args);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(run.err, "vpatch unpack: " + root +
                           "\\out\\data: is no folder of its own but a link, a junction or "
                           "another node, which could lead out of the folder; nothing unpacked "
                           "(--force follows none)\n");
    EXPECT_EQ(GetFileAttributesA((root + "\\outside\\a.dds").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA((root + "\\out\\b").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA((root + "\\out\\vpatch-list.txt").c_str()),
              INVALID_FILE_ATTRIBUTES);
  }
}

}  // namespace
}  // namespace vardelm::test
