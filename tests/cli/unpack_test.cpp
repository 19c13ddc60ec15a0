// vpatch unpack: a patch's members back out, and the list it writes packs them again to
// the very same bytes; hostile names refused before anything is written.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/text/cp936.h"
#include "tests/cli/cli_support.h"
#include "tests/cli/run_vpatch.h"
#include "tests/support/pe_sample.h"

namespace vardelm::test {
namespace {

struct Member {
  Text name;  // code page 936
  Bytes data;
  int32_t valueA;
  int32_t valueB;
};

struct PackCase {
  const char* title;
  std::vector<Member> members;
};

// The members pack's own tests pack (the journey, members back to back, every name a
// command line can carry), and names that cannot be their own file's.
std::vector<PackCase> packCases() {
  return {
      {"the journey's members",
       {{"data\\ui\\title.dds", toBytes("NEW TITLE"), 111, 112},
        {"data\\map\\村庄.map", Bytes{0, 0x1A, '\r', '\n', '|', 0xB4, 0xE5}, -1, INT32_MIN},
        {"data\\text\\strings.txt", toBytes("a|0|1|2\r\n"), 41, -42},
        {"data\\sound\\theme.ogg", Bytes(), 0, INT32_MAX}}},
      {"back to back, an empty member between two",
       {{"x", toBytes("12"), 0, 0},
        {"empty", Bytes(), 0, 0},
        {"x", toBytes("345"), 0, 0},
        {"y", Bytes{0, 0, 1}, 0, 0}}},
      {"every name a command line carries",
       {{" spaced  ", Bytes(), INT32_MIN, INT32_MAX},
        {"\x81\x7C", Bytes{0, 0x1A, '\r', '\n', '|'}, -1, 1},
        {"lone\rCR", toBytes("y"), 2147483647, -2147483647},
        {"村庄.map", toBytes("村"), 1, 2},
        {"村庄.map", toBytes("again"), 3, 4}}},
      {"names one file on Windows, folders where files are",
       {{"Data\\A.txt", toBytes("1"), 1, 1},
        {"data\\a.TXT", toBytes("2"), 2, 2},
        {"data", toBytes("3"), 3, 3},
        {"DATA\\b", toBytes("4"), 4, 4}}},
      {"names the list must escape or keep clear of",
       {{"#hash", toBytes("h"), 1, 2},
        {"vpatch-list.txt", toBytes("l"), 3, 4},
        {"a?b*<c>", toBytes("q"), 5, 6},
        {"trailing.", toBytes("t"), 7, 8}}},
  };
}

TEST(VpatchUnpack, PacksAgainToTheSameBytes) {
  for (const PackCase& c : packCases()) {
    SCOPED_TRACE(c.title);
    CaseFolder folder;
    const std::string cwd = folder.dir().text();
    std::vector<std::string> args = {"pack", "made.patch"};
    for (size_t j = 0; j < c.members.size(); ++j) {
      const Member& m = c.members[j];
      const std::string file = "m" + std::to_string(j) + ".bin";
      writeFile(folder.path(file), m.data);
      args.push_back(term(m.name) + "=" + file + ":" + std::to_string(m.valueA) + ":" +
                     std::to_string(m.valueB));
    }
    const VpatchRun pack = runVpatch(args, cwd);
    ASSERT_EQ(pack.exitCode, 0) << pack.err;

    const VpatchRun unpack = runVpatch({"unpack", "made.patch", "-o", "out"}, cwd);
    ASSERT_EQ(unpack.exitCode, 0) << unpack.err;
    EXPECT_EQ(unpack.err, "");  // a patch pack made draws no warning
    const VpatchRun again =
        runVpatch({"pack", "../again.patch", "--list", "vpatch-list.txt"}, folder.path("out"));
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(readFile(folder.path("again.patch")), readFile(folder.path("made.patch")));
  }
}

TEST(VpatchUnpack, AnEmptyMemberComesBackEmptyAndTheListSaysWhichFileIsWhich) {
  CaseFolder folder;
  const std::string cwd = folder.dir().text();
  writeFile(folder.path("one.patch"),
            patchBytes(4, toBytes("abcxyz"),
                       "Data\\A.txt|0|1|2\r\nempty|3|0|0\r\ndata\\a.txt|3|5|6\r\n#h|6|7|8\r\n"));
  const VpatchRun unpack = runVpatch({"unpack", "one.patch", "-o", "out"}, cwd);
  ASSERT_EQ(unpack.exitCode, 0) << unpack.err;
  EXPECT_EQ(unpack.err, "");
  EXPECT_NE(unpack.out.find("entry 2 (\"data\\a.txt\") is in data/a~2.txt"), std::string::npos)
      << unpack.out;
  EXPECT_EQ(readFile(folder.path("out/Data/A.txt")), toBytes("abc"));
  EXPECT_EQ(readFile(folder.path("out/empty")), Bytes());
  EXPECT_EQ(readFile(folder.path("out/data/a~2.txt")), toBytes("xyz"));
  EXPECT_EQ(readFile(folder.path("out/#h")), Bytes());
  const Bytes list = readFile(folder.path("out/vpatch-list.txt"));
  const std::string text(list.begin(), list.end());
  const std::string lines = text.substr(text.find('\n') + 1);  // after its comment
  EXPECT_EQ(text[0], '#');
  EXPECT_EQ(lines,
            "Data\\A.txt|Data/A.txt|1|2\nempty|empty|0|0\ndata\\a.txt|data/a~2.txt|5|6\n"
            "\\#h|#h|7|8\n");
}

// Offsets that fall: each member runs to the next greater offset, and the warning says
// the patch packed again will differ, and how.
TEST(VpatchUnpack, OffsetsThatFallOrSkipBytesWarnThatTheRebuiltPatchDiffers) {
  struct Case {
    const char* title;
    std::string manifest;
    int32_t count;
    std::vector<std::pair<std::string, std::string>> files;
    std::string warning;
  };
  const Case cases[] = {
      {"falling", "A|3|0|0\r\nB|0|0|0\r\n", 2, {{"A", "abc"}, {"B", "xyz"}}, "is below entry 0's"},
      {"bytes before the first", "A|2|0|0\r\n", 1, {{"A", "zabc"}}, "first 2 bytes"},
      {"a manifest pack does not write",
       "A|0|+1|2.0\r\n",
       1,
       {{"A", "xyzabc"}},
       "manifest is not as pack writes it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    CaseFolder folder;
    writeFile(folder.path("odd.patch"), patchBytes(c.count, toBytes("xyzabc"), c.manifest));
    const VpatchRun unpack = runVpatch({"unpack", "odd.patch", "-o", "out"}, folder.dir().text());
    ASSERT_EQ(unpack.exitCode, 0) << unpack.err;
    EXPECT_NE(unpack.err.find("warning: "), std::string::npos) << unpack.err;
    EXPECT_NE(unpack.err.find(c.warning), std::string::npos) << unpack.err;
    EXPECT_NE(unpack.err.find("the rebuilt patch will differ"), std::string::npos) << unpack.err;
    for (const auto& [name, data] : c.files)
      EXPECT_EQ(readFile(folder.path("out/" + name)), toBytes(data)) << name;
  }
}

TEST(VpatchUnpack, HostileNamesAreRefusedAndNothingIsWritten) {
  struct Case {
    Text name;
    const char* why;
  };
  const Case cases[] = {
      {"..\\evil.dll", "\"..\""},
      {"data\\..\\..\\evil.dll", "\"..\""},
      {"data/../../evil.dll", "\"..\""},
      {"\\evil.dll", "root"},
      {"/evil.dll", "root"},
      {"C:\\evil.dll", "drive"},
      {"c:evil.dll", "drive"},
      {"title.dds:hidden", "stream"},
      {"CON", "device"},
      {"data\\nul.txt", "device"},
      {"", "empty"},
      {"a\nb", "line feed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaseFolder folder;
    const std::string cwd = folder.dir().text();
    std::filesystem::create_directories(textPath(folder.path("in/out")));
    writeFile(folder.path("in/hostile.patch"),
              patchBytes(2, toBytes("okevil"), "ok|0|0|0\r\n" + c.name + "|2|0|0\r\n"));
    const VpatchRun unpack = runVpatch({"unpack", "hostile.patch", "-o", "out"}, folder.path("in"));
    EXPECT_EQ(unpack.exitCode, 2) << unpack.err;
    EXPECT_NE(unpack.err.find("vpatch unpack: entry 1 (\""), std::string::npos) << unpack.err;
    EXPECT_NE(unpack.err.find(c.why), std::string::npos) << unpack.err;
    EXPECT_NE(unpack.err.find("nothing unpacked"), std::string::npos) << unpack.err;
    // Not even the good entry, nor the list, is written; nothing appears beside the folder.
    EXPECT_TRUE(std::filesystem::is_empty(textPath(folder.path("in/out"))));
    size_t beside = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder.dir().path())) {
      static_cast<void>(e);
      ++beside;
    }
    size_t fresh = 0;
    {
      CaseFolder plain;
      std::filesystem::create_directories(textPath(plain.path("in/out")));
      writeFile(plain.path("in/hostile.patch"), Bytes());
      for (const auto& e : std::filesystem::recursive_directory_iterator(plain.dir().path())) {
        static_cast<void>(e);
        ++fresh;
      }
    }
    EXPECT_EQ(beside, fresh);
  }
}

TEST(VpatchUnpack, ReplacesNoFileWithoutForceAndNeverThePatch) {
  CaseFolder folder;
  const std::string cwd = folder.dir().text();
  writeFile(folder.path("p.patch"), patchBytes(2, toBytes("abcd"), "a|0|0|0\r\np.patch|2|0|0\r\n"));
  std::filesystem::create_directories(textPath(folder.path("out")));
  writeFile(folder.path("out/a"), toBytes("mine"));
  const VpatchRun refused = runVpatch({"unpack", "p.patch", "-o", "out"}, cwd);
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  EXPECT_EQ(readFile(folder.path("out/a")), toBytes("mine"));
  EXPECT_FALSE(std::filesystem::exists(textPath(folder.path("out/vpatch-list.txt"))));

  const VpatchRun forced = runVpatch({"unpack", "p.patch", "-o", "out", "--force"}, cwd);
  ASSERT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_EQ(readFile(folder.path("out/a")), toBytes("ab"));  // shorter than what was there

  // Into the patch's own folder, an entry of the patch's name: never over the patch.
  const Bytes patch = readFile(folder.path("p.patch"));
  const VpatchRun self = runVpatch({"unpack", "p.patch", "-o", ".", "-f"}, cwd);
  EXPECT_EQ(self.exitCode, 2);
  EXPECT_NE(self.err.find("is the patch being unpacked"), std::string::npos) << self.err;
  EXPECT_EQ(readFile(folder.path("p.patch")), patch);
}

// The files under a folder and their bytes, links not followed: what a run must leave
// as it was.
std::map<std::string, Bytes> filesUnder(const std::filesystem::path& root) {
  std::map<std::string, Bytes> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_symlink() || !e.is_regular_file()) continue;
    files[e.path().generic_string()] = readFile(e.path().string());
  }
  return files;
}

// unpack writes only inside its folder: a folder below it on a member's way that is a
// link (natively a symbolic link; on Windows a junction, tested below as Wine shows it)
// is refused as a name leading out would be, with --force too, and nothing is written.
// A link at a member's file or at the list is replaced itself with --force, never the
// file it points at; without it, it is a file there. The folder itself, which the author
// names, may be a link. Windows lets only administrators make symbolic links, and Wine
// makes none, so these rows run natively.
TEST(VpatchUnpack, WritesOnlyInsideItsFolder) {
  if (kPathSeparator != '/') GTEST_SKIP() << "symbolic links are made natively only";
  namespace fs = std::filesystem;
  struct Case {
    const char* title;
    std::function<void(const fs::path& root)> links;  // under root, beside out and outside
    bool force;
    int exitCode;
    std::string err;  // a part of it
    bool unpacked;    // whether out holds the members and the list afterwards
  };
  const std::string noFolder =
      ": is no folder of its own but a link, a junction or another node, which could lead "
      "out of the folder; nothing unpacked (--force follows none)\n";
  const std::string exists = ": the file exists; --force (-f) replaces it; nothing unpacked\n";
  const Case cases[] = {
      {"a folder link below the folder",
       [](const fs::path& r) { fs::create_directory_symlink("../outside", r / "out" / "data"); },
       false, 2, "vpatch unpack: out/data" + noFolder, false},
      {"the same with --force",
       [](const fs::path& r) { fs::create_directory_symlink("../outside", r / "out" / "data"); },
       true, 2, "vpatch unpack: out/data" + noFolder, false},
      {"a folder link deeper down",
       [](const fs::path& r) {
         fs::create_directories(r / "out" / "data");
         fs::create_directory_symlink("../../outside", r / "out" / "data" / "ui");
       },
       true, 2, "vpatch unpack: out/data/ui" + noFolder, false},
      {"a link at a member's file, without --force",
       [](const fs::path& r) { fs::create_symlink("../outside/theirs.txt", r / "out" / "b.dds"); },
       false, 2, "vpatch unpack: out/b.dds" + exists, false},
      {"a link at a member's file, with --force",
       [](const fs::path& r) { fs::create_symlink("../outside/theirs.txt", r / "out" / "b.dds"); },
       true, 0, "", true},
      {"a link at the list, with --force",
       [](const fs::path& r) {
         fs::create_symlink("../outside/theirs.txt", r / "out" / "vpatch-list.txt");
       },
       true, 0, "", true},
      {"a link to nothing at a member's file",
       [](const fs::path& r) { fs::create_symlink("../outside/none", r / "out" / "b.dds"); }, false,
       2, "vpatch unpack: out/b.dds" + exists, false},
      {"a folder at a member's file, with --force",
       [](const fs::path& r) { fs::create_directory(r / "out" / "b.dds"); }, true, 2,
       "vpatch unpack: out/b.dds: is not a regular file; nothing unpacked\n", false},
      {"the folder itself a link",
       [](const fs::path& r) {
         fs::remove(r / "out");
         fs::create_directory(r / "elsewhere");
         fs::create_directory_symlink("elsewhere", r / "out");
       },
       false, 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    CaseFolder folder;
    const fs::path root = textPath(folder.dir().text());
    writeFile(folder.path("p.patch"),
              patchBytes(2, toBytes("newbee"), "data\\ui\\a.dds|0|1|2\r\nb.dds|3|3|4\r\n"));
    fs::create_directories(root / "outside" / "ui");
    writeFile((root / "outside" / "theirs.txt").string(), toBytes("theirs"));
    writeFile((root / "outside" / "ui" / "a.dds").string(), toBytes("theirs too"));
    fs::create_directory(root / "out");
    c.links(root);
    const std::map<std::string, Bytes> outside = filesUnder(root / "outside");

    std::vector<std::string> args = {"unpack", "p.patch", "-o", "out"};
    if (c.force) args.push_back("-f");
    const VpatchRun run = runVpatch(args, folder.dir().text());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(filesUnder(root / "outside"), outside);
    const fs::path out = fs::canonical(root / "out");
    EXPECT_EQ(fs::exists(out / "vpatch-list.txt"), c.unpacked);
    if (!c.unpacked) continue;
    for (const char* name : {"data/ui/a.dds", "b.dds", "vpatch-list.txt"}) {
      EXPECT_FALSE(fs::is_symlink(out / name)) << name;
      EXPECT_TRUE(fs::is_regular_file(out / name)) << name;
    }
    EXPECT_EQ(readFile((out / "data" / "ui" / "a.dds").string()), toBytes("new"));
    EXPECT_EQ(readFile((out / "b.dds").string()), toBytes("bee"));
  }
}

TEST(VpatchUnpack, ABundleGivesItsPatchsMembers) {
  CaseFolder folder;
  const std::string cwd = folder.dir().text();
  std::array<uint16_t, 4> version{};
  int parts[3] = {};
  std::sscanf(VARDELM_VERSION, "%d.%d.%d", &parts[0], &parts[1], &parts[2]);
  for (int i = 0; i < 3; ++i) version[static_cast<size_t>(i)] = static_cast<uint16_t>(parts[i]);
  writeFile(folder.path("QuorvelPatcher.exe"), peSampleBytes({version}));
  const VpatchRun made =
      runVpatch({"bundle", "good.patch", "-o", "b.exe", "--installer", "QuorvelPatcher.exe"}, cwd);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const VpatchRun unpack = runVpatch({"unpack", "b.exe", "-o", "out"}, cwd);
  ASSERT_EQ(unpack.exitCode, 0) << unpack.err;
  const VpatchRun again =
      runVpatch({"pack", "../again.patch", "--list", "vpatch-list.txt"}, folder.path("out"));
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(readFile(folder.path("again.patch")), readFile(folder.path("good.patch")));

  // A bundle cut short is refused as unreadable, nothing written.
  Bytes cut = readFile(folder.path("b.exe"));
  cut.resize(cut.size() - 10);
  writeFile(folder.path("cut.exe"), cut);
  const VpatchRun refused = runVpatch({"unpack", "cut.exe", "-o", "cutout"}, cwd);
  EXPECT_EQ(refused.exitCode, 3) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(textPath(folder.path("cutout"))));
}

}  // namespace
}  // namespace vardelm::test
