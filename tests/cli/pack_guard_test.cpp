// vpatch pack never destroys one of its inputs: the target is refused when it is a member
// file or the list file, however its path is spelled (a hard link is the same file),
// --force or not; an existing file that is none of them is replaced only with --force.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/platform/file_system.h"
#include "tests/cli/cli_support.h"
#include "tests/cli/run_vpatch.h"

namespace vardelm::test {
namespace {

namespace fs = std::filesystem;

const char kInput[] = "the author's own file";

// Three members; the one at `position` is the file `member`, the others a.bin.
std::vector<std::string> packArgs(const std::string& target, size_t position,
                                  const std::string& member, bool force) {
  std::vector<std::string> args = {"pack", target};
  for (size_t k = 0; k < 3; ++k)
    args.push_back("m" + std::to_string(k) + "=" + (k == position ? member : "a.bin") + ":1:2");
  if (force) args.push_back("--force");
  return args;
}

TEST(VpatchPackGuard, ATargetThatIsAMemberIsRefusedAtEveryPosition) {
  for (const bool force : {false, true}) {
    for (size_t position = 0; position < 3; ++position) {
      // The member as the target names it, and as the entry names it.
      struct Spelling {
        const char* title;
        std::string target, member;
      };
      for (const Spelling& s : {Spelling{"the same path", "m.map", "m.map"},
                                Spelling{"another spelling", "m.map", "game/../m.map"},
                                Spelling{"a hard link", "link.patch", "m.map"}}) {
        SCOPED_TRACE(std::string(s.title) + ", position " + std::to_string(position) +
                     (force ? ", --force" : ""));
        CaseFolder folder;
        writeFile(folder.path("m.map"), kInput);
        fs::create_hard_link(folder.dir().path() / "m.map", folder.dir().path() / "link.patch");
        const VpatchRun run =
            runVpatch(packArgs(s.target, position, s.member, force), folder.dir().text());
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "vpatch pack: " + s.target + ": is the file of entry " +
                               std::to_string(position + 1) + " (" + s.member +
                               "); no patch written (--force replaces no input)\n");
        EXPECT_EQ(readFile(folder.path("m.map")), toBytes(kInput));
      }
    }
  }
}

TEST(VpatchPackGuard, ATargetThatIsTheListIsRefused) {
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "--force" : "without --force");
    CaseFolder folder;
    const Bytes list = readFile(folder.path("ok.lst"));
    std::vector<std::string> args = {"pack", "ok.lst", "--list", "ok.lst"};
    if (force) args.push_back("-f");
    const VpatchRun run = runVpatch(args, folder.dir().text());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err,
              "vpatch pack: ok.lst: is the list file ok.lst; no patch written (--force replaces "
              "no input)\n");
    EXPECT_EQ(readFile(folder.path("ok.lst")), list);
  }
}

TEST(VpatchPackGuard, AnExistingFileIsReplacedOnlyWithForce) {
  CaseFolder folder;
  writeFile(folder.path("art.dds"), kInput);
  const VpatchRun refused = runVpatch({"pack", "art.dds", "a=a.bin:1:2"}, folder.dir().text());
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.err,
            "vpatch pack: art.dds: the file exists; --force (-f) replaces it; no patch written\n");
  EXPECT_EQ(readFile(folder.path("art.dds")), toBytes(kInput));

  for (const char* force : {"--force", "-f"}) {
    SCOPED_TRACE(force);
    const VpatchRun replaced =
        runVpatch({"pack", force, "art.dds", "a=a.bin:1:2"}, folder.dir().text());
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_EQ(replaced.err, "");
    EXPECT_EQ(readFile(folder.path("art.dds")), patchBytes(1, toBytes("abc"), "a|0|1|2\r\n"));
  }
}

// A symbolic link to a member reaches the member too (Windows lets only administrators
// make one, so natively only).
TEST(VpatchPackGuard, ASymbolicLinkToAMemberIsRefused) {
  if (kPathSeparator != '/') GTEST_SKIP() << "symbolic links need privileges on Windows";
  CaseFolder folder;
  writeFile(folder.path("m.map"), kInput);
  fs::create_symlink("m.map", folder.dir().path() / "sym.patch");
  const VpatchRun run =
      runVpatch({"pack", "--force", "sym.patch", "m=m.map:1:2"}, folder.dir().text());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(readFile(folder.path("m.map")), toBytes(kInput));
}

// A FIFO or a device at the output is never replaced, --force or not, and one that was
// there all along is not told as made while the patch was written.
TEST(VpatchPackGuard, AnOutputThatIsNoRegularFileIsNeverReplaced) {
  CaseFolder folder;
  std::vector<std::string> targets = {kNullDevice};
  if (makeFifo(folder.path("fifo.patch"))) targets.push_back("fifo.patch");
  for (const std::string& target : targets) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(target + (force ? ", --force" : ""));
      std::vector<std::string> args = {"pack", target, "a=a.bin:1:2"};
      if (force) args.push_back("--force");
      const VpatchRun run = runVpatch(args, folder.dir().text());
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "vpatch pack: " + target + ": is not a regular file; nothing written\n");
    }
  }
  if (targets.size() > 1) {
    EXPECT_TRUE(fs::is_fifo(folder.dir().path() / "fifo.patch"));
  }
  for (const auto& e : fs::directory_iterator(folder.dir().path()))
    EXPECT_NE(e.path().filename().string().rfind("~vp", 0), 0u) << e.path();
}

// A symbolic link at the output is a file there: without --force it exists, with it the
// link itself is replaced, never the file it points at (Windows lets only administrators
// make one, so natively only).
TEST(VpatchPackGuard, ASymbolicLinkOutputIsReplacedItselfOnlyWithForce) {
  if (kPathSeparator != '/') GTEST_SKIP() << "symbolic links need privileges on Windows";
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "a dangling link" : "a link to a file");
    CaseFolder folder;
    if (!dangling) writeFile(folder.path("theirs.txt"), kInput);
    fs::create_symlink("theirs.txt", folder.dir().path() / "sym.patch");
    const VpatchRun refused = runVpatch({"pack", "sym.patch", "a=a.bin:1:2"}, folder.dir().text());
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err,
              "vpatch pack: sym.patch: the file exists; --force (-f) replaces it; no patch "
              "written\n");
    EXPECT_TRUE(fs::is_symlink(folder.dir().path() / "sym.patch"));
    const VpatchRun replaced =
        runVpatch({"pack", "--force", "sym.patch", "a=a.bin:1:2"}, folder.dir().text());
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_FALSE(fs::is_symlink(folder.dir().path() / "sym.patch"));
    EXPECT_EQ(readFile(folder.path("sym.patch")), patchBytes(1, toBytes("abc"), "a|0|1|2\r\n"));
    if (dangling) {
      EXPECT_FALSE(fs::exists(folder.dir().path() / "theirs.txt"));
    } else {
      EXPECT_EQ(readFile(folder.path("theirs.txt")), toBytes(kInput));
    }
  }
}

}  // namespace
}  // namespace vardelm::test
