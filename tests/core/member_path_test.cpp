// The rule that turns an entry's name into a file under the unpack folder: the same on
// every system, so it runs natively and under Wine alike.
#include "core/format/member_path.h"

#include <gtest/gtest.h>

namespace vardelm {
namespace {

TEST(MemberPath, NamesThatWouldLeaveTheFolderAreRefused) {
  struct Case {
    const char* title;
    Text name;
    MemberPathFault fault;
  };
  const Case cases[] = {
      {"plain", "data\\ui\\title.dds", MemberPathFault::None},
      {"double-byte", "data\\村庄.map", MemberPathFault::None},
      {"a character whose second byte is \\ (0x5C)", "\x81\x5C..", MemberPathFault::None},
      {"dots inside a part", "a..b\\.x", MemberPathFault::None},
      {"one dot", "a\\.\\b", MemberPathFault::None},
      {"a device's name and more", "CONSOLE\\COM10\\NULL.txt", MemberPathFault::None},
      {"empty", "", MemberPathFault::Empty},
      {"parent", "..\\evil.dll", MemberPathFault::Parent},
      {"parent inside", "data\\..\\..\\evil.dll", MemberPathFault::Parent},
      {"parent with /", "data/../../evil.dll", MemberPathFault::Parent},
      {"parent last", "data\\..", MemberPathFault::Parent},
      {"dots Windows trims to ..", "data\\.. .\\x", MemberPathFault::Parent},
      {"three dots", "...\\x", MemberPathFault::Parent},
      {"root", "\\Windows\\evil.dll", MemberPathFault::Root},
      {"root with /", "/etc/evil", MemberPathFault::Root},
      {"a server's share", "\\\\server\\share\\x", MemberPathFault::Root},
      {"drive", "C:\\evil.dll", MemberPathFault::Drive},
      {"drive-relative", "c:evil.dll", MemberPathFault::Drive},
      {"stream", "title.dds:hidden", MemberPathFault::Stream},
      {"stream in a folder", "data\\x:y\\z", MemberPathFault::Stream},
      {"device", "CON", MemberPathFault::Device},
      {"device in any case, with an extension", "data\\nul.txt", MemberPathFault::Device},
      {"device with spaces before its extension", "Aux  .log", MemberPathFault::Device},
      {"numbered device", "data\\COM1\\x", MemberPathFault::Device},
      {"printer port", "lpt9", MemberPathFault::Device},
      {"console input", "conin$", MemberPathFault::Device},
  };
  for (const Case& c : cases) EXPECT_EQ(memberPathFault(c.name), c.fault) << c.title;
}

TEST(MemberPath, EveryEntryGetsAFileOfItsOwn) {
  struct Case {
    const char* title;
    std::vector<Text> names;
    std::vector<Text> paths;
  };
  const Case cases[] = {
      {"as named, \\ as folders", {"data\\ui\\a.dds", "b"}, {"data/ui/a.dds", "b"}},
      {"a name twice", {"a.txt", "a.txt", "a.txt"}, {"a.txt", "a~2.txt", "a~3.txt"}},
      {"names differing in case", {"Data\\A.TXT", "data\\a.txt"}, {"Data/A.TXT", "data/a~2.txt"}},
      {"full-width, Greek and Cyrillic letters in both cases",
       {"Ａ", "ａ", "Ω", "ω", "Я", "я", "Ⅰ", "ⅰ"},
       {"Ａ", "ａ~2", "Ω", "ω~2", "Я", "я~2", "Ⅰ", "ⅰ~2"}},
      // 0xC1 0x61 is one character: its second byte is no "a" to fold.
      {"a second byte that looks like a letter",
       {"\xC1\x61", "\xC1\x41"},
       {"\xC1\x61", "\xC1\x41"}},
      {"a second byte that looks like \\", {"\x81\x5Cx"}, {"\x81\x5Cx"}},
      {"the list's own name",
       {"vpatch-list.txt", "VPATCH-LIST.TXT"},
       {"vpatch-list~2.txt", "VPATCH-LIST~3.TXT"}},
      {"a file where a folder is", {"a", "a\\b", "A\\c"}, {"a", "a~2/b", "A~2/c"}},
      {"a folder where a file is", {"a\\b", "a"}, {"a/b", "a~2"}},
      {"a number already taken", {"x.y", "x~2.y", "x.y"}, {"x.y", "x~2.y", "x~3.y"}},
      // Numbers run on from the last one given, past those taken meanwhile, in any case.
      {"a name again after numbers were taken",
       {"x.y", "x.y", "x~3.y", "X.Y", "x~5.y", "x.y"},
       {"x.y", "x~2.y", "x~3.y", "X~4.Y", "x~5.y", "x~6.y"}},
      {"files in a renamed folder, and that folder taken by a file then",
       {"a", "a\\b", "a\\c", "a~2", "a\\d"},
       {"a", "a~2/b", "a~2/c", "a~2~2", "a~2/d"}},
      {"no extension before a leading dot", {".cfg", ".cfg"}, {".cfg", ".cfg~2"}},
      {"bytes Windows refuses", {"a?b*c<d>e\"f\rg"}, {"a_b_c_d_e_f_g"}},
      {"parts Windows would trim or drop",
       {"trail. ", "x\\\\y", "a\\.\\b", "end\\"},
       {"trail. _", "x/_/y", "a/._/b", "end/_"}},
      {"/ as \\", {"a/b", "a\\b"}, {"a/b", "a/b~2"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(memberFilePaths(c.names, {"vpatch-list.txt"}), c.paths) << c.title;
}

}  // namespace
}  // namespace vardelm
