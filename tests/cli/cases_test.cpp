// vpatch's commands as a user meets them: each case is the arguments, the exit code,
// the exact standard output and what standard error must hold. Texts are code page 936
// in the source and compared in the terminal's encoding (term()).
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/platform/file_system.h"
#include "tests/cli/cli_support.h"
#include "tests/cli/run_vpatch.h"

namespace vardelm::test {
namespace {

struct Case {
  const char* title;
  std::vector<std::string> args;
  int exitCode;
  std::string out;     // exact
  std::string errHas;  // empty: standard error must be empty
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const VpatchRun run = runInCaseFolder(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.out, term(c.out));
    if (c.errHas.empty())
      EXPECT_EQ(run.err, "");
    else
      EXPECT_NE(run.err.find(term(c.errHas)), std::string::npos) << run.err;
  }
}

const char kGoodTable[] =
    "Header     the patch's signature (112 bytes) is valid\n"
    "Entries    2\n"
    "Payload    12 bytes\n"
    "\n"
    "#  Offset  Length  Value A  Value B  Name\n"
    "0       0       9      111      112  data\\ui\\title.dds\n"
    "1       9       3      121     -122  data\\map\\村庄.map\n";

TEST(VpatchInspect, Cases) {
  runCases({
      {"a good patch", {"inspect", "good.patch"}, 0, kGoodTable, ""},
      {"a dry run where every member is found",
       {"inspect", "good.patch", "--dir", "game"},
       0,
       std::string(kGoodTable) + "\n"
                                 "Dry run on game{/}Data.qpk (4 records stated, 1770 bytes)\n"
                                 "Record  Entry  Name\n"
                                 "     0      0  data\\ui\\title.dds\n"
                                 "     1      1  data\\map\\村庄.map\n"
                                 "2 records would be rewritten, for the patch's 2 entries\n"
                                 "vpatch install would say:\n"
                                 "  安装成功\n",
       ""},
      {"a dry run with a missing member and a repeated name",
       {"inspect", "partial.patch", "--dir", "game"},
       1,
       "Header     the patch's signature (112 bytes) is valid\n"
       "Entries    3\n"
       "Payload    6 bytes\n"
       "\n"
       "#  Offset  Length  Value A  Value B  Name\n"
       "0       0       3        1        2  data\\ui\\title.dds\n"
       "1       3       3        3        4  nothing.dds\n"
       "2       3       3        5        6  data\\ui\\title.dds\n"
       "\n"
       "Dry run on game{/}Data.qpk (4 records stated, 1770 bytes)\n"
       "Record  Entry  Name\n"
       "     0      0  data\\ui\\title.dds\n"
       "1 record would be rewritten, for the patch's 3 entries\n"
       "entry 1 (nothing.dds) would not be used: no record inside the archive has this name\n"
       "entry 2 (data\\ui\\title.dds) would not be used: an earlier entry has the same name\n"
       "vpatch install would say:\n"
       "  安装未完成|由于文件名不匹配2个文件未安装\n"
       "  安装成功\n",
       ""},
      // Refused, as a record would point outside the payload; still listed, marked.
      {"odd names and offsets outside the payload",
       {"inspect", "odd.patch"},
       3,
       "Header     the patch's signature (112 bytes) is valid\n"
       "Entries    3\n"
       "Payload    3 bytes\n"
       "\n"
       "#  Offset   Length  Value A  Value B  Name\n"
       "0      -1  outside        0        0  line\\x0Dbreak\n"
       "1      99  outside        0        0  past\n"
       "2       3        0        0        0  end\n",
       "打开补丁失败\nvpatch inspect: \"odd.patch\": entry 0: offset -1 lies outside the payload "
       "of 3 bytes\n"},
      {"a last line without CR LF reads, with a warning",
       {"inspect", "cutline.patch"},
       0,
       "Header     the patch's signature (112 bytes) is valid\n"
       "Entries    1\n"
       "Payload    2 bytes\n"
       "\n"
       "#  Offset  Length  Value A  Value B  Name\n"
       "0       0       2        1       14  data\\ui\\title.dds\n",
       "vpatch inspect: warning: the manifest's last line has no CR LF: the file may have been "
       "cut\n"},
      {"a payload length beyond the file: a cut download",
       {"inspect", "longm.patch"},
       3,
       "Header     the patch's signature (112 bytes) is valid\nEntries    0\nPayload    100 "
       "bytes\n",
       "打开补丁失败\nvpatch inspect: \"longm.patch\": the file holds 5 of the 100 payload bytes "
       "its "
       "header states: it was cut\n"},
      {"no signature",
       {"inspect", "notpatch.bin"},
       3,
       "Header     not the patch's signature\n",
       "打开补丁失败\nvpatch inspect: \"notpatch.bin\" does not start with the patch signature\n"},
      {"a negative entry count",
       {"inspect", "negative.patch"},
       3,
       "Header     the patch's signature (112 bytes) is valid\nEntries    -1\nPayload    0 bytes\n",
       "打开补丁失败\nvpatch inspect: \"negative.patch\": the entry count is negative (-1)\n"},
      {"fewer manifest lines than entries",
       {"inspect", "short.patch"},
       3,
       "Header     the patch's signature (112 bytes) is valid\nEntries    3\nPayload    3 bytes\n",
       "打开补丁失败\nvpatch inspect: \"short.patch\": the manifest has 1 line, fewer than its 3 "
       "entries\n"},
      {"a manifest line without its four fields",
       {"inspect", "threefields.patch"},
       3,
       "Header     the patch's signature (112 bytes) is valid\nEntries    2\nPayload    3 bytes\n",
       "打开补丁失败\nvpatch inspect: \"threefields.patch\": manifest line 2 has fewer than four "
       "\"|\"-separated fields\n"},
      {"no such patch",
       {"inspect", "nope.patch"},
       3,
       "",
       "打开补丁失败\nvpatch inspect: cannot open \"nope.patch\": "},
      {"a folder without Data.qpk",
       {"inspect", "good.patch", "--dir", "."},
       4,
       "",
       "未能打开Data.qpk，请查看安装目录是否正确\n"},
      {"no patch named", {"inspect"}, 2, "", "patch is required"},
  });
}

TEST(VpatchList, Cases) {
  runCases({
      {"the sample archive",
       {"list", "--dir", "game"},
       0,
       "Records  4\n"
       "\n"
       "#  Data offset  Value A  Value B  Name\n"
       "0         1000       11       12  data\\ui\\title.dds\n"
       "1         2000       21       22  data\\map\\村庄.map\n"
       "2         3000       31       32  data\\sound\\theme.ogg\n"
       "3         4000       41       42  data\\text\\strings.txt\n",
       ""},
      {"an index that states more records than the file holds",
       {"list", "--dir", "short"},
       0,
       "Records  2 (the index states 5; only these lie inside the file)\n"
       "\n"
       "#  Data offset  Value A  Value B  Name\n"
       "0            1        2        3  one\n"
       "1            4        5        6  two\n",
       ""},
      {"a folder without Data.qpk",
       {"list", "--dir", "."},
       4,
       "",
       "未能打开Data.qpk，请查看安装目录是否正确\n"},
  });
}

TEST(VpatchPack, Cases) {
  runCases({
      {"entries as arguments",
       {"pack", "out.patch", "data\\ui\\title.dds=title.dds:111:112",
        "data\\map\\村庄.map=a.bin:121:-122", "x=empty.bin:-2147483648:4294967295"},
       0,
       "wrote out.patch: 3 entries, 12 payload bytes\n",
       ""},
      {"a list file with a BOM, CR LF and a blank line",
       {"pack", "out.patch", "--list", "ok.lst"},
       0,
       "wrote out.patch: 3 entries, 16 payload bytes\n",
       ""},
      {"a file name holding colons",
       {"pack", "out.patch", "a=a.bin:1:2:3"},
       2,
       "",
       "vpatch pack: entry 1: a.bin:1: "},
      {"no values",
       {"pack", "out.patch", "a=a.bin"},
       2,
       "",
       "vpatch pack: entry 1: \"a=a.bin\" is not NAME=FILE:A:B\n"},
      {"no file", {"pack", "out.patch", "a=:1:2"}, 2, "", "is not NAME=FILE:A:B"},
      {"a value that is not a number",
       {"pack", "out.patch", "a=a.bin:1:x"},
       2,
       "",
       "vpatch pack: entry 1: \"x\" is not a 32-bit integer"},
      {"a value beyond 32 bits",
       {"pack", "out.patch", "a=a.bin:4294967296:0"},
       2,
       "",
       "\"4294967296\" is not a 32-bit integer"},
      {"a name holding the separator",
       {"pack", "out.patch", "a=a.bin:1:2", "b|c=a.bin:1:2"},
       2,
       "",
       "vpatch pack: entry 2: the name \"b|c\" holds \"|\", which separates the manifest's "
       "fields; no patch written\n"},
      {"a missing member file",
       {"pack", "out.patch", "a=nope.bin:1:2"},
       2,
       "",
       "vpatch pack: entry 1: nope.bin: "},
      {"a folder as member file",
       {"pack", "out.patch", "a=game:1:2"},
       2,
       "",
       "vpatch pack: entry 1: game: "},
      {"a list line with three fields",
       {"pack", "out.patch", "--list", "badline.lst"},
       2,
       "",
       "vpatch pack: badline.lst line 2: expected name|file|valueA|valueB\n"},
      {"a list name holding 0x1A",
       {"pack", "out.patch", "--list", "endmark.lst"},
       2,
       "",
       "holds the byte 0x1A, which ends the manifest; no patch written\n"},
      {"a list name that code page 936 cannot write",
       {"pack", "out.patch", "--list", "emoji.lst"},
       2,
       "",
       "vpatch pack: emoji.lst line 1: the name is not UTF-8 or cannot be written in code page "
       "936\n"},
      {"a missing list",
       {"pack", "out.patch", "--list", "nope.lst"},
       2,
       "",
       "vpatch pack: nope.lst: "},
      {"entries and a list together",
       {"pack", "out.patch", "a=a.bin:1:2", "--list", "ok.lst"},
       2,
       "",
       "excludes"},
      {"no entries", {"pack", "out.patch"}, 2, "", "vpatch pack: no entries given\n"},
      {"an empty name",
       {"pack", "out.patch", "a=a.bin:1:2", "=a.bin:1:2"},
       2,
       "",
       "vpatch pack: entry 2: the name \"\" is empty; no patch written\n"},
      {"an empty name in a list",
       {"pack", "out.patch", "--list", "noname.lst"},
       2,
       "",
       "vpatch pack: noname.lst line 2: the name \"\" is empty; no patch written\n"},
      {"an output folder that does not exist",
       {"pack", "nowhere/out.patch", "a=a.bin:1:2"},
       6,
       "",
       "vpatch pack: cannot create a file beside \"nowhere/out.patch\": "},
  });
}

// On Windows such a name would reach the program's ANSI arguments as "?": it must be
// refused there too, not packed as a question mark.
TEST(VpatchPack, ANameCodePage936CannotWriteIsRefused) {
  CaseFolder folder;
  const VpatchRun run =
      runVpatchUtf8({"pack", "out.patch", u8"smile\U0001F600=a.bin:1:2"}, folder.dir().text());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("cannot be written in code page 936"), std::string::npos) << run.err;
  // vpatch.exe refuses it while reading its arguments, as the parser's errors are said.
  if (kPathSeparator == '\\') {
    EXPECT_EQ(run.err,
              "vpatch: argument 3 cannot be written in code page 936\n"
              "Run 'vpatch --help' for more information.\n");
  }
  EXPECT_FALSE(std::filesystem::exists(folder.path("out.patch")));
}

TEST(VpatchPack, ARefusedPackLeavesAnExistingPatchAlone) {
  CaseFolder folder;
  writeFile(folder.path("out.patch"), "the old patch");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"pack", "out.patch", "a=a.bin:1:2", "b|c=a.bin:1:2"},
        std::vector<std::string>{"pack", "out.patch", "a=a.bin:1:2", "b=nope.bin:1:2"},
        std::vector<std::string>{"pack", "out.patch", "a=a.bin:1:2", "=a.bin:1:2"}}) {
    EXPECT_EQ(runVpatch(args, folder.dir().text()).exitCode, 2);
    EXPECT_EQ(readFile(folder.path("out.patch")), toBytes("the old patch"));
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder.dir().path()))
    names.push_back(e.path().filename().string());
  for (const std::string& n : names) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

// A payload no install would take, for it holds the installer's journal's mark (here
// across two members' data): pack names the member and writes nothing; inspect, without
// a game folder, says so and exits as the install would.
TEST(VpatchPack, APayloadHoldingTheJournalsMarkIsRefused) {
  CaseFolder folder;
  writeFile(folder.path("head.bin"), "xxQPKJ");
  writeFile(folder.path("tail.bin"), "RNL2yy");
  const VpatchRun pack =
      runVpatch({"pack", "out.patch", "a=head.bin:1:2", "b=tail.bin:3:4"}, folder.dir().text());
  EXPECT_EQ(pack.exitCode, 2);
  EXPECT_EQ(pack.out, "");
  EXPECT_EQ(pack.err,
            "vpatch pack: entry 2: tail.bin: the payload, through this member's data, holds the "
            "mark of the installer's journal (QPKJRNL2), and no install would take the patch; "
            "no patch written\n");
  EXPECT_FALSE(std::filesystem::exists(folder.path("out.patch")));

  writeFile(folder.path("marked.patch"), patchBytes(1, toBytes("xxQPKJRNL2yy"), "a|0|1|2\r\n"));
  const VpatchRun inspect = runVpatch({"inspect", "marked.patch"}, folder.dir().text());
  EXPECT_EQ(inspect.exitCode, 3);
  EXPECT_EQ(
      inspect.out,
      "Header     the patch's signature (112 bytes) is valid\nEntries    1\nPayload    12 bytes\n\n"
      "#  Offset  Length  Value A  Value B  Name\n"
      "0       0      12        1        2  a\n");
  EXPECT_NE(inspect.err.find(term("打开补丁失败")), std::string::npos) << inspect.err;
  EXPECT_NE(inspect.err.find("hold the mark of the installer's journal (QPKJRNL2)"),
            std::string::npos)
      << inspect.err;
  // Without the mark; and with it under an empty manifest, which installs by writing
  // nothing.
  writeFile(folder.path("plain.patch"), patchBytes(1, toBytes("xxQPKJRNL"), "a|0|1|2\r\n"));
  EXPECT_EQ(runVpatch({"inspect", "plain.patch"}, folder.dir().text()).exitCode, 0);
  writeFile(folder.path("empty.patch"), patchBytes(0, toBytes("xxQPKJRNL2yy"), ""));
  EXPECT_EQ(runVpatch({"inspect", "empty.patch"}, folder.dir().text()).exitCode, 0);
}

// The longest name a new file in the folder can have: 255 bytes natively; under Windows'
// 260-byte path limit it depends on the folder's own length.
size_t longestNameIn(const TempDir& dir) {
  FileSystem& fs = platformFileSystem();
  size_t longest = 0;
  for (size_t n = 1; n <= 400; ++n) {
    const std::string probe = dir.file(std::string(n, 'p'));
    if (!fs.create(probe)) break;
    static_cast<void>(fs.remove(probe));
    longest = n;
  }
  return longest;
}

// Any target that can be created can be packed: the temporary file beside it must not
// need a longer name than the target's own.
TEST(VpatchPack, TheLongestNamesThatCanBeCreatedArePacked) {
  CaseFolder folder;
  const size_t longest = longestNameIn(folder.dir());
  ASSERT_GE(longest, 100u);  // a real limit, not a folder where nothing can be made
  for (const size_t length : {size_t{246}, longest}) {
    if (length > longest) continue;  // 246 bytes cannot be a name in this folder at all
    SCOPED_TRACE(length);
    // The whole path, as the probe gave it: Windows' limit counts the folder too.
    const std::string target = folder.path(std::string(length - 6, 'n') + ".patch");
    const VpatchRun run = runVpatch({"pack", target, "a=a.bin:1:2"}, folder.dir().text());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readFile(target), patchBytes(1, toBytes("abc"), "a|0|1|2\r\n"));
  }
}

// Scripts read names as UTF-8 JSON strings whatever bytes they hold: escaped control
// bytes, quotes and backslashes, and U+FFFD (with the raw bytes beside) for bytes that
// are not code page 936 (a lead byte and the byte after it count as one character).
TEST(VpatchJson, NamesAreUtf8StringsProperlyEscaped) {
  CaseFolder folder;
  writeFile(folder.path("names.patch"), patchBytes(3, toBytes("abc"),
                                                   "say \"hi\"\\\t\r|0|1|2\r\n"
                                                   "村庄\x81\x20|1|3|4\r\n"
                                                   "|2|5|6\r\n"));
  const VpatchRun run = runVpatch({"inspect", "--json", "names.patch"}, folder.dir().text());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find(R"("say \"hi\"\\\t\r")"), std::string::npos) << run.out;
  const auto doc = nlohmann::json::parse(run.out);
  const auto& entries = doc["entries"];
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["name"], "say \"hi\"\\\t\r");
  EXPECT_FALSE(entries[0].contains("nameBytes"));
  EXPECT_EQ(entries[1]["name"], std::string(u8"村庄\uFFFD"));
  EXPECT_EQ(entries[1]["nameBytes"], "b4e5d7af8120");
  EXPECT_EQ(entries[2]["name"], "");
  EXPECT_EQ(entries[2]["payloadOffset"], 2);
  EXPECT_EQ(entries[2]["valueB"], 6);
}

// Damaged files: a clear refusal or a reading by the rules, never a crash. The lengths cut
// through the signature, the counts, the payload and the manifest.
TEST(VpatchMalformed, CutPatchesAndArchivesAreReadOrRefused) {
  CaseFolder folder;
  const std::string cwd = folder.dir().text();
  const Bytes patch = readFile(folder.path("good.patch"));
  for (const int cut : {0, 50, 111, 112, 114, 116, 119, 120, 125, 140, 150}) {
    SCOPED_TRACE("patch cut at " + std::to_string(cut));
    writeFile(folder.path("cut.patch"), Bytes(patch.begin(), patch.begin() + cut));
    const VpatchRun run = runVpatch({"inspect", "cut.patch", "--dir", "game"}, cwd);
    // No signature, a header cut inside its count or length (never an empty patch), a
    // payload cut short, or N = 2 without two whole manifest lines.
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_NE(run.err.find(term("打开补丁失败")), std::string::npos) << run.err;
    if (cut >= 112 && cut < 120) {
      EXPECT_NE(run.err.find("ends inside the header"), std::string::npos) << run.err;
    }
  }
  // Installing one of them is the same failed read, and the archive is left as it was.
  const Bytes before = readFile(folder.path("game/Data.qpk"));
  for (const int cut : {112, 116, 119, 125}) {
    SCOPED_TRACE("install of a patch cut at " + std::to_string(cut));
    writeFile(folder.path("cut.patch"), Bytes(patch.begin(), patch.begin() + cut));
    const VpatchRun run = runVpatch({"install", "--dir", "game", "cut.patch"}, cwd);
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_NE(run.err.find(term("打开补丁失败")), std::string::npos) << run.err;
    EXPECT_EQ(readFile(folder.path("game/Data.qpk")), before);
  }
  const Bytes archive = readFile(folder.path("game/Data.qpk"));
  for (const int cut : {0, 50, 52, 54, 200, 54 + 272, 54 + 304 + 271, 54 + 304 + 272}) {
    SCOPED_TRACE("archive cut at " + std::to_string(cut));
    writeFile(folder.path("game/Data.qpk"), Bytes(archive.begin(), archive.begin() + cut));
    const VpatchRun list = runVpatch({"list", "--json", "--dir", "game"}, cwd);
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const auto index = nlohmann::json::parse(list.out);
    // Only records whose name and field lie wholly inside the file are listed.
    const size_t inside = cut < 54 + 272 ? 0 : static_cast<size_t>((cut - 54 - 272) / 304 + 1);
    EXPECT_EQ(index["records"].size(), inside);
    const VpatchRun dry = runVpatch({"inspect", "good.patch", "--dir", "game"}, cwd);
    EXPECT_EQ(dry.exitCode, inside == 2 ? 0 : 1) << dry.out << dry.err;
  }
}

// vpatch install refuses a patch with 打开补丁失败, then says precisely why; the archive
// is not touched.
TEST(VpatchInstall, ARefusedPatchSaysWhy) {
  const std::string head = "打开补丁失败\nvpatch install: ";
  runCases({
      {"no signature",
       {"install", "--dir", "game", "notpatch.bin"},
       3,
       "",
       head + "\"notpatch.bin\" does not start with the patch signature\n"},
      {"a negative entry count",
       {"install", "--dir", "game", "negative.patch"},
       3,
       "",
       head + "\"negative.patch\": the entry count is negative (-1)\n"},
      {"fewer manifest lines than entries",
       {"install", "--dir", "game", "short.patch"},
       3,
       "",
       head + "\"short.patch\": the manifest has 1 line, fewer than its 3 entries\n"},
      {"a line without four fields",
       {"install", "--dir", "game", "threefields.patch"},
       3,
       "",
       head +
           "\"threefields.patch\": manifest line 2 has fewer than four \"|\"-separated fields\n"},
      {"no such file",
       {"install", "--dir", "game", "nope.patch"},
       3,
       "",
       head + "cannot open \"nope.patch\": "},
  });
  CaseFolder folder;
  const Bytes before = readFile(folder.path("game/Data.qpk"));
  EXPECT_EQ(runVpatch({"install", "--dir", "game", "short.patch"}, folder.dir().text()).exitCode,
            3);
  EXPECT_EQ(readFile(folder.path("game/Data.qpk")), before);
}

// A script whose folder variable came out empty must not reach another folder: not the
// current one, not the one remembered in Config.ini.
TEST(Vpatch, AnEmptyDirIsAUsageErrorInEveryCommand) {
  const char kEmpty[] = "--dir: the folder name is empty\n";
  runCases({
      {"install", {"install", "--dir", "", "good.patch"}, 2, "", kEmpty},
      {"inspect", {"inspect", "good.patch", "--dir", ""}, 2, "", kEmpty},
      {"list", {"list", "--dir", ""}, 2, "", kEmpty},
      {"list, written --dir=", {"list", "--json", "--dir="}, 2, "", "--dir: "},
  });
}

TEST(Vpatch, NoCommandIsAUsageError) {
  const VpatchRun run = runVpatch({});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("subcommand"), std::string::npos) << run.err;
}

// The version is the build's project version, and asking for it needs no command.
TEST(Vpatch, VersionIsTheProjectVersion) {
  runCases({{"--version", {"--version"}, 0, "vpatch " VARDELM_VERSION "\n", ""}});
}

}  // namespace
}  // namespace vardelm::test
