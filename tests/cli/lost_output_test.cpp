// A standard output that refuses every write (a full disk, a closed pipe): each command
// says so on stderr, with the system's reason. The commands that only read or make a new
// file exit 6, whatever they found; install keeps the code of what it did to the archive,
// and has done it. A closed pipe is no signal that ends the program in silence.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/format/patch_file.h"
#include "core/format/patch_reader.h"
#include "core/platform/file_system.h"
#include "tests/cli/cli_support.h"
#include "tests/cli/run_vpatch.h"

namespace vardelm::test {
namespace {

constexpr char kLost[] = "standard output could not be written: ";

// The reason natively: a full device, a pipe without a reader. On Windows the system's
// code for each (a handle without write access, a closed pipe) follows "error".
std::string reasonOf(bool closedPipe) {
  if (kPathSeparator != '/') return std::string(" (") + kSystemCodeName + " ";
  return closedPipe ? "Broken pipe (errno 32)\n" : "No space left on device (errno 28)\n";
}

struct LostCase {
  const char* title;
  std::vector<std::string> args;
  int exitCode;
};

TEST(VpatchLostOutput, EveryCommandSaysSo) {
  const LostCase cases[] = {
      {"list", {"list", "--dir", "game"}, 6},
      {"list as JSON", {"list", "--json", "--dir", "game"}, 6},
      // Longer than any output buffer: a write fails before the final flush.
      {"a long list", {"list", "--dir", "many"}, 6},
      {"a long list as JSON", {"list", "--json", "--dir", "many"}, 6},
      {"inspect", {"inspect", "good.patch"}, 6},
      {"inspect as JSON", {"inspect", "--json", "good.patch"}, 6},
      {"a dry run with a member missing", {"inspect", "partial.patch", "--dir", "game"}, 6},
      {"a patch that does not read", {"inspect", "notpatch.bin"}, 6},
      {"pack", {"pack", "out.patch", "a=a.bin:1:2"}, 6},
      {"the help text", {"--help"}, 6},
      {"install", {"install", "--dir", "game", "good.patch"}, 0},
      {"install with a member missing", {"install", "--dir", "game", "partial.patch"}, 1},
      // Like install's: the archive is as the code says, whatever became of the report.
      {"repair with nothing to do", {"repair", "--dir", "game"}, 0},
  };
  for (const bool closedPipe : {false, true}) {
    for (const LostCase& c : cases) {
      SCOPED_TRACE(std::string(c.title) + (closedPipe ? ", a closed pipe" : ", a full disk"));
      CaseFolder folder;
      std::vector<TestRecord> many;
      for (int k = 0; k < 500; ++k) many.push_back({"data\\many\\" + std::to_string(k), k, k, k});
      std::filesystem::create_directories(folder.dir().path() / "many");
      writeFile(folder.path("many/Data.qpk"), archiveBytes(many));
      const Bytes archive = readFile(folder.path("game/Data.qpk"));

      const VpatchRun run = closedPipe ? runVpatchClosedPipe(c.args, folder.dir().text())
                                       : runVpatchFailingOutput(c.args, folder.dir().text());
      EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
      const size_t lost = run.err.find(kLost);
      ASSERT_NE(lost, std::string::npos) << run.err;
      EXPECT_NE(run.err.find(reasonOf(closedPipe), lost), std::string::npos) << run.err;
      if (c.args[0] == "install") {
        // Installed all the same: the code told the truth about the archive.
        EXPECT_EQ(recordAt(readFile(folder.path("game/Data.qpk")), 0).valueA,
                  c.exitCode == 0 ? 111 : 1);
      } else {
        EXPECT_EQ(readFile(folder.path("game/Data.qpk")), archive);
      }
      if (c.args[0] == "pack") {
        EXPECT_TRUE(readPatch(folder.path("out.patch")));
      }
    }
  }
}

}  // namespace
}  // namespace vardelm::test
