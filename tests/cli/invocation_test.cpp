// Bad invocations of each command, as a new user or a script makes them: the exact
// standard error (the command, the file and the system's reason, the pointer to --help),
// the exit code, and nothing on standard output. Texts are code page 936 in the source
// and compared in the terminal's encoding (term()).
#include <gtest/gtest.h>

#include <filesystem>

#include "core/platform/file_system.h"
#include "tests/cli/cli_support.h"
#include "tests/cli/run_vpatch.h"

namespace vardelm::test {
namespace {

struct BadCase {
  const char* title;
  std::vector<std::string> args;
  int exitCode;
  std::string err;  // exact
};

void runBadCases(const std::vector<BadCase>& cases) {
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.title);
    const VpatchRun run = runInCaseFolder(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, term(c.err));
  }
}

// The system's words for its code, as an error line ends with them.
std::string because(int code) { return describeFailure({failureKindOf(code), code}); }

const bool kPosix = kPathSeparator == '/';
// No such file: ENOENT and ERROR_FILE_NOT_FOUND are both 2. A folder on the way that is
// not there: ENOENT, ERROR_PATH_NOT_FOUND (3). A folder opened as a file: EISDIR (21),
// ERROR_ACCESS_DENIED (5).
const int kNoFile = 2;
const int kNoFolder = kPosix ? 2 : 3;
const int kIsFolder = kPosix ? 21 : 5;

std::string help(const std::string& command) {
  return "Run 'vpatch " + command + " --help' for more information.\n";
}

TEST(VpatchBadInvocation, Commands) {
  const std::string commands = "Run 'vpatch --help' for the commands.\n";
  runBadCases({
      {"no command",
       {},
       2,
       // A script or a shared console never waits: the Chinese line, then the English.
       "没有给出命令，什么也没有做；用法见 vpatch.exe --help\n"
       "vpatch: A subcommand is required\nRun 'vpatch --help' for more "
       "information.\n"},
      {"a slip of the keyboard",
       {"instal", "x.patch"},
       2,
       "vpatch: 'instal' is not a command; did you mean 'install'?\n" + commands},
      {"two letters swapped",
       {"lsit"},
       2,
       "vpatch: 'lsit' is not a command; did you mean 'list'?\n" + commands},
      {"a word like no command", {"zzz"}, 2, "vpatch: 'zzz' is not a command\n" + commands},
      {"capitals",
       {"INSTALL"},
       2,
       "vpatch: 'INSTALL' is not a command; did you mean 'install'?\n" + commands},
      {"help on no command",
       {"help", "instal"},
       2,
       "vpatch: 'instal' is not a command; did you mean 'install'?\n" + commands},
      {"help on two commands",
       {"help", "pack", "list"},
       2,
       "vpatch help: takes one command at most\n" + commands},
      {"an option before the command",
       {"--dir", "game", "list"},
       2,
       "vpatch: '--dir' is not an option of vpatch; the command comes first\n" + commands},
  });
}

TEST(VpatchBadInvocation, Install) {
  runBadCases({
      {"no patch",
       {"install", "--dir", "game"},
       2,
       "vpatch install: patch is required\n" + help("install")},
      {"two patches",
       {"install", "--dir", "game", "good.patch", "partial.patch"},
       2,
       "vpatch install: The following argument was not expected: partial.patch\n" +
           help("install")},
      {"an unknown option",
       {"install", "-x", "good.patch"},
       2,
       "vpatch install: '-x' is not an option\n" + help("install")},
      {"an empty --dir",
       {"install", "--dir", "", "good.patch"},
       2,
       "vpatch install: --dir: the folder name is empty\n" + help("install")},
      {"an empty --dir=, the patch after it",
       {"install", "--dir=", "good.patch"},
       2,
       "vpatch install: --dir: the folder name is empty\n" + help("install")},
      {"no such patch",
       {"install", "--dir", "game", "nope.patch"},
       3,
       "打开补丁失败\nvpatch install: cannot open \"nope.patch\": " + because(kNoFile) + "\n"},
      {"no such folder",
       {"install", "--dir", "nope", "good.patch"},
       4,
       "未能打开Data.qpk，请查看安装目录是否正确\nvpatch install: nope{/}Data.qpk: " +
           because(kNoFolder) + "\n"},
  });
}

TEST(VpatchBadInvocation, List) {
  runBadCases({
      {"an argument it does not take",
       {"list", "--dir", "game", "extra"},
       2,
       "vpatch list: The following argument was not expected: extra\n" + help("list")},
      {"an empty --dir",
       {"list", "--dir", ""},
       2,
       "vpatch list: --dir: the folder name is empty\n" + help("list")},
      {"no such folder",
       {"list", "--dir", "nope"},
       4,
       "未能打开Data.qpk，请查看安装目录是否正确\nvpatch list: nope{/}Data.qpk: " +
           because(kNoFolder) + "\n"},
      {"a folder without Data.qpk",
       {"list", "--dir", "."},
       4,
       "未能打开Data.qpk，请查看安装目录是否正确\nvpatch list: .{/}Data.qpk: " + because(kNoFile) +
           "\n"},
  });
}

TEST(VpatchBadInvocation, Repair) {
  runBadCases({
      {"an argument it does not take",
       {"repair", "--dir", "game", "extra"},
       2,
       "vpatch repair: The following argument was not expected: extra\n" + help("repair")},
      {"an empty --dir",
       {"repair", "--dir", ""},
       2,
       "vpatch repair: --dir: the folder name is empty\n" + help("repair")},
      {"no such folder",
       {"repair", "--dir", "nope"},
       4,
       "未能打开Data.qpk，请查看安装目录是否正确\nvpatch repair: nope{/}Data.qpk: " +
           because(kNoFolder) + "\n"},
  });
}

TEST(VpatchBadInvocation, Inspect) {
  runBadCases({
      {"no patch", {"inspect"}, 2, "vpatch inspect: patch is required\n" + help("inspect")},
      {"an empty --dir",
       {"inspect", "good.patch", "--dir", ""},
       2,
       "vpatch inspect: --dir: the folder name is empty\n" + help("inspect")},
      {"no such patch",
       {"inspect", "nope.patch"},
       3,
       "打开补丁失败\nvpatch inspect: cannot open \"nope.patch\": " + because(kNoFile) + "\n"},
  });
}

TEST(VpatchBadInvocation, Pack) {
  const std::string unwritten = "; no patch written\n";
  runBadCases({
      {"nothing to write to", {"pack"}, 2, "vpatch pack: out is required\n" + help("pack")},
      {"no entries", {"pack", "out.patch"}, 2, "vpatch pack: no entries given\n" + help("pack")},
      {"an entry without its values",
       {"pack", "out.patch", "a=a.bin"},
       2,
       "vpatch pack: entry 1: \"a=a.bin\" is not NAME=FILE:A:B\n" + help("pack")},
      {"an entry's value that is no number",
       {"pack", "out.patch", "a=a.bin:1:x"},
       2,
       "vpatch pack: entry 1: \"x\" is not a 32-bit integer (-2147483648 to 4294967295)\n" +
           help("pack")},
      // A list's line is the file's fault, not the command line's.
      {"a list line without its values",
       {"pack", "out.patch", "--list", "badline.lst"},
       2,
       "vpatch pack: badline.lst line 2: expected name|file|valueA|valueB\n"},
      {"no such member file",
       {"pack", "out.patch", "a=a.bin:1:2", "b=nofile:1:2"},
       2,
       "vpatch pack: entry 2: nofile: " + because(kNoFile) + unwritten},
      {"a member file in no folder",
       {"pack", "out.patch", "a=nowhere/a.bin:1:2"},
       2,
       "vpatch pack: entry 1: nowhere/a.bin: " + because(kNoFolder) + unwritten},
      {"a folder as member file",
       {"pack", "out.patch", "a=game:1:2"},
       2,
       "vpatch pack: entry 1: game: " + because(kIsFolder) + unwritten},
      {"no such list",
       {"pack", "out.patch", "--list", "nope.lst"},
       2,
       "vpatch pack: nope.lst: " + because(kNoFile) + "\n"},
      {"a folder as list",
       {"pack", "out.patch", "--list", "game"},
       2,
       "vpatch pack: game: " + because(kIsFolder) + "\n"},
      {"a name longer than a record's",
       {"pack", "out.patch", "a=a.bin:1:2", std::string(261, 'x') + "=a.bin:1:2"},
       2,
       "vpatch pack: entry 2: the name is 261 bytes in code page 936, longer than the 260 a "
       "record's name holds" +
           unwritten},
      {"a name longer than a record's in characters of two bytes",
       {"pack", "out.patch", "--list", "long.lst"},
       2,
       "vpatch pack: long.lst line 1: the name is 262 bytes in code page 936, longer than the "
       "260 a record's name holds" +
           unwritten},
      {"an existing file without --force",
       {"pack", "title.dds", "a=a.bin:1:2"},
       2,
       "vpatch pack: title.dds: the file exists; --force (-f) replaces it" + unwritten},
      {"a doubtful name under --strict",
       {"pack", "--strict", "out.patch", "a=a.bin:1:2", "x/y=a.bin:1:2"},
       2,
       "vpatch pack: entry 2: the name \"x/y\" holds \"/\"; the archive's names use \"\\\"; no "
       "patch written (--strict)\n"},
  });
}

// A name that is one byte too long for a record is refused; one that fills it is packed.
TEST(VpatchPack, ANameThatFillsARecordIsPacked) {
  CaseFolder folder;
  const VpatchRun run =
      runVpatch({"pack", "out.patch", std::string(260, 'x') + "=a.bin:1:2"}, folder.dir().text());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(readFile(folder.path("out.patch")),
            patchBytes(1, toBytes("abc"), std::string(260, 'x') + "|0|1|2\r\n"));
}

// Names that no record is likely to hold, and a name given twice, are packed with a
// warning naming each entry; --strict refuses them and writes nothing.
TEST(VpatchPack, DoubtfulNamesAreWarnedOfOrRefusedUnderStrict) {
  const std::vector<std::string> entries = {"a/b=a.bin:1:2", " x=a.bin:1:2", "y =a.bin:1:2",
                                            "data\\ui\\title.dds=a.bin:1:2",
                                            "data\\ui\\title.dds=a.bin:3:4"};
  const std::string doubts[] = {
      "entry 1: the name \"a/b\" holds \"/\"; the archive's names use \"\\\"",
      "entry 2: the name \" x\" begins with a space, which the install compares too",
      "entry 3: the name \"y \" ends with a space, which the install compares too",
      "entry 5: the name \"data\\ui\\title.dds\" repeats entry 4's; the install uses only the "
      "first",
  };
  CaseFolder folder;
  std::vector<std::string> args = {"pack", "out.patch"};
  args.insert(args.end(), entries.begin(), entries.end());
  const VpatchRun warned = runVpatch(args, folder.dir().text());
  EXPECT_EQ(warned.exitCode, 0) << warned.err;
  EXPECT_EQ(warned.out, "wrote out.patch: 5 entries, 15 payload bytes\n");
  std::string expected;
  for (const std::string& d : doubts) expected += "vpatch pack: warning: " + d + "\n";
  EXPECT_EQ(warned.err, expected);
  EXPECT_TRUE(std::filesystem::exists(folder.path("out.patch")));

  args[1] = "strict.patch";
  args.push_back("--strict");
  const VpatchRun refused = runVpatch(args, folder.dir().text());
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.out, "");
  expected.clear();
  for (const std::string& d : doubts)
    expected += "vpatch pack: " + d + "; no patch written (--strict)\n";
  EXPECT_EQ(refused.err, expected);
  EXPECT_FALSE(std::filesystem::exists(folder.path("strict.patch")));
  // A name both warnings fit is one line each, and a leading and trailing space one.
  const VpatchRun both = runVpatch({"pack", "b.patch", " a/b =a.bin:1:2"}, folder.dir().text());
  EXPECT_EQ(both.err,
            "vpatch pack: warning: entry 1: the name \" a/b \" holds \"/\"; the archive's names "
            "use \"\\\"\n"
            "vpatch pack: warning: entry 1: the name \" a/b \" begins and ends with a space, "
            "which the install compares too\n");
}

// A name the system refuses as too long is said as such, with the limit, and no patch is
// claimed to have been left as it was when none was there.
TEST(VpatchPack, AnOutputNameTooLongSaysWhichLimit) {
  CaseFolder folder;
  const std::string name = std::string(300, 'n') + ".patch";
  const VpatchRun run = runVpatch({"pack", name, "a=a.bin:1:2"}, folder.dir().text());
  EXPECT_EQ(run.exitCode, 6);
  EXPECT_EQ(run.err.rfind("vpatch pack: " + name + ": ", 0), 0u) << run.err;
  // Windows counts the whole path, the current folder too.
  const std::string limit = kPosix ? ": a name holds at most 255 bytes; one here has 306"
                                   : ": a path holds at most 259 characters; this one has ";
  EXPECT_NE(run.err.find(limit), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("; no patch written\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("left as it was"), std::string::npos) << run.err;
}

// An option a command does not have is named as such, with the nearest of its own when
// one is that close (as for commands): never a complaint about a required option it
// misspells, nor about an argument "not expected".
TEST(VpatchBadInvocation, UnknownOptions) {
  runBadCases({
      {"a slip in a long one",
       {"list", "--jsn"},
       2,
       "vpatch list: '--jsn' is not an option; did you mean '--json'?\n" + help("list")},
      {"capitals",
       {"list", "--JSON"},
       2,
       "vpatch list: '--JSON' is not an option; did you mean '--json'?\n" + help("list")},
      {"a misspelt required one",
       {"backup", "--otuput", "b.bak"},
       2,
       "vpatch backup: '--otuput' is not an option; did you mean '--output'?\n" + help("backup")},
      {"one with its value after =",
       {"install", "--dri=game", "good.patch"},
       2,
       "vpatch install: '--dri' is not an option; did you mean '--dir'?\n" + help("install")},
      {"another command's",
       {"unpack", "good.patch", "-o", "out", "--strict"},
       2,
       "vpatch unpack: '--strict' is not an option\n" + help("unpack")},
      {"a word like no option",
       {"repair", "--zzzzzz"},
       2,
       "vpatch repair: '--zzzzzz' is not an option\n" + help("repair")},
      {"a letter",
       {"inspect", "-q", "good.patch"},
       2,
       "vpatch inspect: '-q' is not an option\n" + help("inspect")},
      {"a letter among flags",
       {"pack", "-fo", "x.patch", "a=a.bin:1:2"},
       2,
       "vpatch pack: '-o' is not an option\n" + help("pack")},
      {"after a required one missing",
       {"restore", "--dry-run", "--jsno"},
       2,
       "vpatch restore: '--jsno' is not an option; did you mean '--json'?\n" + help("restore")},
  });
  // After "--" it is an argument (here a patch of that name), and a letter taking a value
  // ("-ofile") holds no other.
  CaseFolder folder;
  const VpatchRun dashed = runVpatch({"inspect", "--", "--jsn"}, folder.dir().text());
  EXPECT_EQ(dashed.exitCode, 3) << dashed.err;
  const VpatchRun glued = runVpatch({"unpack", "good.patch", "-oout"}, folder.dir().text());
  EXPECT_EQ(glued.exitCode, 0) << glued.err;
  EXPECT_TRUE(std::filesystem::exists(folder.path("out")));
}

// "-" is no standard input or output to vpatch: pack reads its output back before keeping
// it, inspect reads a patch by position. Refused as any file's name, never a file named "-".
TEST(VpatchBadInvocation, DashIsNoFile) {
  const std::string why =
      "'-' is no file: vpatch reads and writes only files, never standard input or output (it "
      "reads a patch by position, and an output back before keeping it); a file named - is "
      "./-\n";
  runBadCases({
      {"pack's output", {"pack", "-", "a=a.bin:1:2"}, 2, "vpatch pack: out: " + why + help("pack")},
      {"inspect's patch", {"inspect", "-"}, 2, "vpatch inspect: patch: " + why + help("inspect")},
      {"install's patch",
       {"install", "--dir", "game", "-"},
       2,
       "vpatch install: patch: " + why + help("install")},
      {"bundle's patch",
       {"bundle", "-", "-o", "b.exe"},
       2,
       "vpatch bundle: patch: " + why + help("bundle")},
      {"bundle's output",
       {"bundle", "good.patch", "-o", "-"},
       2,
       "vpatch bundle: --output: " + why + help("bundle")},
      {"unpack's patch",
       {"unpack", "-", "-o", "out"},
       2,
       "vpatch unpack: patch: " + why + help("unpack")},
      {"unpack's folder",
       {"unpack", "good.patch", "-o", "-"},
       2,
       "vpatch unpack: --output: " + why + help("unpack")},
      {"pack's list",
       {"pack", "out.patch", "--list", "-"},
       2,
       "vpatch pack: --list: " + why + help("pack")},
      {"bundle's installer",
       {"bundle", "good.patch", "-o", "b.exe", "--installer", "-"},
       2,
       "vpatch bundle: --installer: " + why + help("bundle")},
      {"backup's output",
       {"backup", "--dir", "game", "-o", "-"},
       2,
       "vpatch backup: --output: " + why + help("backup")},
      {"backup's output as --out",
       {"backup", "--dir", "game", "--out", "-"},
       2,
       "vpatch backup: --output: " + why + help("backup")},
      {"restore's backup",
       {"restore", "-", "--dir", "game"},
       2,
       "vpatch restore: backup: " + why + help("restore")},
  });
  CaseFolder folder;
  EXPECT_FALSE(std::filesystem::exists(textPath(folder.path("-"))));
}

// A --list line beginning with "#" is a comment; "\#" begins a name with "#", and one
// "\" more before it keeps a name beginning "\#".
TEST(VpatchPack, ListCommentsAndNamesBeginningWithAHash) {
  CaseFolder folder;
  writeFile(folder.path("hash.lst"),
            "# made by hand\n\\#tag|a.bin|1|2\n#|a.bin|3|4\n"
            "\\\\#x|a.bin|5|6\n");
  const std::string cwd = folder.dir().text();
  const VpatchRun pack = runVpatch({"pack", "h.patch", "--list", "hash.lst"}, cwd);
  ASSERT_EQ(pack.exitCode, 0) << pack.err;
  const VpatchRun inspect = runVpatch({"inspect", "h.patch"}, cwd);
  EXPECT_NE(inspect.out.find("Entries    2\n"), std::string::npos) << inspect.out;
  EXPECT_NE(inspect.out.find("0       0       3        1        2  #tag\n"), std::string::npos)
      << inspect.out;
  EXPECT_NE(inspect.out.find("1       3       3        5        6  \\#x\n"), std::string::npos)
      << inspect.out;
}

// "vpatch help" and "vpatch help COMMAND" are --help; the usage line names the program as
// it is called, not the folder it was built in.
TEST(VpatchHelp, HelpCommandIsHelpOption) {
  CaseFolder folder;
  const std::string cwd = folder.dir().text();
  const VpatchRun top = runVpatch({"help"}, cwd);
  EXPECT_EQ(top.exitCode, 0);
  EXPECT_EQ(top.out, runVpatch({"--help"}, cwd).out);
  EXPECT_NE(top.out.find("Usage: vpatch [OPTIONS] SUBCOMMAND\n"), std::string::npos) << top.out;
  for (const char* command : {"install", "pack", "inspect", "list", "repair", "unpack"}) {
    SCOPED_TRACE(command);
    const VpatchRun run = runVpatch({"help", command}, cwd);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, runVpatch({command, "--help"}, cwd).out);
    EXPECT_EQ(run.out.find("Usage: vpatch " + std::string(command) + " "), run.out.find("Usage:"))
        << run.out;
  }
}

// An argument that begins with "/" is a path, in vpatch.exe as natively (as MSYS, Git Bash
// and scripts write paths), never an option: the patch is looked for there. (Wine reads
// such a path as one of its Unix file system, real Windows from the current drive's root.)
TEST(VpatchArguments, APathBeginningWithASlashIsAPath) {
  CaseFolder folder;
  const VpatchRun missing =
      runVpatch({"install", "--dir", "game", "/nowhere/new.patch"}, folder.dir().text());
  EXPECT_EQ(missing.exitCode, 3) << missing.err;
  EXPECT_EQ(missing.err.rfind(
                term("打开补丁失败\nvpatch install: cannot open \"/nowhere/new.patch\": "), 0),
            0u)
      << missing.err;
  // The one exception in vpatch.exe: "/?" alone, or after a command, is --help.
  const std::string cwd = folder.dir().text();
  const VpatchRun alone = runVpatch({"/?"}, cwd);
  const VpatchRun afterCommand = runVpatch({"install", "/?"}, cwd);
  if (kPosix) {
    EXPECT_EQ(alone.exitCode, 2);
    EXPECT_EQ(alone.err.rfind("vpatch: '/?' is not a command", 0), 0u) << alone.err;
    EXPECT_EQ(afterCommand.exitCode, 2);
  } else {
    EXPECT_EQ(alone.exitCode, 0) << alone.err;
    EXPECT_EQ(alone.out, runVpatch({"--help"}, cwd).out);
    EXPECT_EQ(afterCommand.exitCode, 0) << afterCommand.err;
    EXPECT_EQ(afterCommand.out, runVpatch({"install", "--help"}, cwd).out);
    return;
  }
  const VpatchRun run =
      runVpatch({"install", "--dir", "game", folder.path("good.patch")}, folder.dir().text());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, term("安装成功\n"));
  EXPECT_EQ(recordAt(readFile(folder.path("game/Data.qpk")), 0).valueA, 111);
}

}  // namespace
}  // namespace vardelm::test
