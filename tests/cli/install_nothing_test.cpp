// An install that installs nothing writes nothing: patches against one archive, through
// the dry run and the install, each with the exit code, the words and the archive's
// bytes afterwards (unchanged where there is nothing to do).
#include <gtest/gtest.h>

#include <sstream>

#include "core/format/patch_file.h"
#include "core/format/patch_reader.h"
#include "tests/cli/cli_support.h"
#include "tests/cli/run_vpatch.h"
#include "tests/support/archive_check.h"

namespace vardelm::test {
namespace {

constexpr char kInstalled[] = "安装成功";
constexpr char kUnreadable[] = "打开补丁失败";
constexpr char kNothing[] = "补丁未安装，Data.qpk没有被改动";
constexpr char kAlready[] = "这个补丁已经安装过了";

struct Patch {
  int32_t count;
  std::string payload;
  // Rows end in CRLF and read name|offset|value|value, the offset counting into payload. An offset
  // equal to the payload's length is accepted: with "AAA", 3 gives an empty member and 4 makes the
  // patch unreadable.
  std::string manifest;
};

// a and b are in the archive; x and y are not.
const Patch kAll{2, "AAABBB", "a|0|1|2\r\nb|3|3|4\r\n"};
// Shares its a row with kAll, but x has no member to replace, so installing it exits 1 and still
// writes.
const Patch kSome{2, "AAABBB", "a|0|1|2\r\nx|3|3|4\r\n"};

struct Case {
  const char* what;
  // Run in order through the real install command, so a case can start from an archive that is
  // already patched or overridden.
  std::vector<Patch> before;  // installed first
  Patch patch;
  int exitCode;
  std::vector<std::string> says;  // the install's texts, in order
  // Kept apart from exitCode because neither tells the other: 0 and 1 both occur with and without
  // a write.
  bool writes;
};

// Empty text gives no lines, and a final newline adds no empty one.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The install's texts: both streams but the reason lines.
std::vector<std::string> installSaid(const VpatchRun& run) {
  // Standard output comes first whatever the order of printing, so a case lists its texts in that
  // order.
  std::vector<std::string> said = linesOf(run.out);
  for (const std::string& line : linesOf(run.err))
    if (line.rfind("vpatch ", 0) != 0) said.push_back(line);
  return said;
}

// The dry run's: under "vpatch install would say:", or, for a patch it does not read,
// its first line on standard error.
std::vector<std::string> dryRunSaid(const VpatchRun& run) {
  std::vector<std::string> said;
  bool under = false;
  for (const std::string& line : linesOf(run.out)) {
    // An unindented line after the heading is skipped but does not end the block.
    if (line == "vpatch install would say:")
      under = true;
    else if (under && line.rfind("  ", 0) == 0)
      said.push_back(line.substr(2));
  }
  // Only a missing heading falls back to standard error; a heading with nothing under it gives an
  // empty list, which fails the comparison. Text that is not empty has at least one line, so
  // front() is valid here.
  if (!under && !run.err.empty()) said.push_back(linesOf(run.err).front());
  return said;
}

TEST(InstallNothing, WritesNothingWhereNothingIsToBeInstalled) {
  const std::string missingOne = "安装未完成|由于文件名不匹配1个文件未安装";
  const std::string missingTwo = "安装未完成|由于文件名不匹配2个文件未安装";
  // The last three cases each break one part of "already installed" after kAll. "QQQ" gives b the
  // same values 3 and 4 but other bytes; "ZZZZZZ" repeats every name, offset and value with other
  // bytes; the last keeps the bytes and changes b's second value from 4 to 5. Each must install
  // again, so neither values nor bytes alone may decide.
  const Case cases[] = {
      {"no member matches",
       {},
       {2, "XY", "x|0|1|1\r\ny|1|1|1\r\n"},
       1,
       {missingTwo, kNothing},
       false},
      {"some match", {}, kSome, 1, {missingOne, kInstalled}, true},
      {"all match", {}, kAll, 0, {kInstalled}, true},
      {"an empty manifest: installed, and its payload not written",
       {},
       {0, "UNUSED", ""},
       0,
       {kInstalled},
       false},
      {"offset -1", {}, {1, "AAA", "a|-1|1|2\r\n"}, 3, {kUnreadable}, false},
      {"offset 4294967295 reads as -1",
       {},
       {1, "AAA", "a|4294967295|1|2\r\n"},
       3,
       {kUnreadable},
       false},
      {"offset 4294967296 reads as 0",
       {},
       {1, "AAA", "a|4294967296|1|2\r\n"},
       0,
       {kInstalled},
       true},
      {"offset M: an empty member at the end",
       {},
       {2, "AAA", "a|0|1|2\r\nb|3|3|4\r\n"},
       0,
       {kInstalled},
       true},
      {"offset M + 1", {}, {2, "AAA", "a|0|1|2\r\nb|4|3|4\r\n"}, 3, {kUnreadable}, false},
      {"installed once", {kAll}, kAll, 0, {kAlready}, false},
      {"installed once, a member missing", {kSome}, kSome, 1, {missingOne, kAlready}, false},
      {"installed, then b overridden by another patch",
       {kAll, {1, "QQQ", "b|0|3|4\r\n"}},
       kAll,
       0,
       {kInstalled},
       true},
      {"the same fields at another B, other bytes there",
       {kAll, {2, "ZZZZZZ", "a|0|1|2\r\nb|3|3|4\r\n"}},
       kAll,
       0,
       {kInstalled},
       true},
      {"installed, then its values changed",
       {kAll, {2, "AAABBB", "a|0|1|2\r\nb|3|3|5\r\n"}},
       kAll,
       0,
       {kInstalled},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaseFolder folder;
    const std::string cwd = folder.dir().text();
    const std::string archive = folder.path("game/Data.qpk");
    writeFile(archive,
              archiveBytes({{"a", 60, 7, 7}, {"b", 70, 8, 8}, {"c", 80, 9, 9}}, Bytes(200, 0x44)));
    for (size_t k = 0; k < c.before.size(); ++k) {
      const Patch& p = c.before[k];
      const std::string name = "before" + std::to_string(k) + ".patch";
      writeFile(folder.path(name), patchBytes(p.count, toBytes(p.payload), p.manifest));
      // Exit 1 is allowed since kSome leaves x out; anything higher means the starting state was
      // not reached, and ends the whole test.
      ASSERT_LE(runVpatch({"install", "--dir", "game", name}, cwd).exitCode, 1);
    }
    writeFile(folder.path("case.patch"),
              patchBytes(c.patch.count, toBytes(c.patch.payload), c.patch.manifest));
    // Taken after the earlier patches, so "unchanged" means unchanged from the prepared archive.
    const Bytes before = readFile(archive);

    // The dry run has to come first: after the install it would find the patch in place and say
    // kAlready. If it wrote to the archive itself, the install's own texts or the byte comparison
    // below would show it.
    const VpatchRun dry = runVpatch({"inspect", "case.patch", "--dir", "game"}, cwd);
    const VpatchRun install = runVpatch({"install", "--dir", "game", "case.patch"}, cwd);
    std::vector<std::string> says;
    for (const std::string& text : c.says) says.push_back(term(text));
    EXPECT_EQ(install.exitCode, c.exitCode) << install.err;
    EXPECT_EQ(installSaid(install), says) << install.out << install.err;
    EXPECT_EQ(dry.exitCode, install.exitCode) << dry.out << dry.err;
    EXPECT_EQ(dryRunSaid(dry), says) << dry.out << dry.err;
    const Bytes after = readFile(archive);
    if (c.writes)
      EXPECT_TRUE(after == fullyPatched(before, *readPatch(folder.path("case.patch"))));
    else
      EXPECT_TRUE(after == before) << "the archive changed";
  }
}

}  // namespace
}  // namespace vardelm::test
