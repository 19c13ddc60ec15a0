// Whole journeys through vpatch: files packed, inspected, installed and listed; and the
// dry run of inspect --dir held against what install then does to the archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "core/format/archive_format.h"
#include "core/install/install_outcome.h"
#include "core/install/install_result.h"
#include "core/platform/file_system.h"
#include "core/text/cp936.h"
#include "tests/cli/cli_support.h"
#include "tests/cli/run_vpatch.h"

namespace vardelm::test {
namespace {

using nlohmann::json;

json parsed(const VpatchRun& run) {
  const json doc = json::parse(run.out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << run.out;
  return doc;
}

// The first n bytes of a file too large to read whole.
Bytes readFilePrefix(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  Bytes bytes(n);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

std::string utf8(const Text& cp936) { return cp936ToUtf8(cp936).value(); }

Bytes slice(const Bytes& bytes, int64_t at, size_t n) {
  if (at < 0 || static_cast<size_t>(at) + n > bytes.size()) return Bytes();
  return Bytes(bytes.begin() + at, bytes.begin() + at + static_cast<int64_t>(n));
}

struct Member {
  Text name;  // code page 936
  std::string file;
  Bytes data;
  int32_t valueA;
  int32_t valueB;
};

// The members of the journey: names the archive holds, with data that would trip a
// careless writer (zeros, 0x1A, CR LF, "|", nothing at all). The empty member comes last:
// anywhere else it would share its offset with the next member, and the length its
// offset implies would be that member's.
std::vector<Member> journeyMembers() {
  return {
      {"data\\ui\\title.dds", "title.dds", toBytes("NEW TITLE"), 111, 112},
      {"data\\map\\村庄.map", "village.map", Bytes{0, 0x1A, '\r', '\n', '|', 0xB4, 0xE5}, -1,
       INT32_MIN},
      {"data\\text\\strings.txt", "strings.txt", toBytes("a|0|1|2\r\n"), 41, -42},
      {"data\\sound\\theme.ogg", "theme.ogg", Bytes(), 0, INT32_MAX},
  };
}

void checkJourney(const std::vector<std::string>& packArgs, const std::vector<Member>& members,
                  const CaseFolder& folder) {
  const std::string cwd = folder.dir().text();
  const VpatchRun pack = runVpatch(packArgs, cwd);
  ASSERT_EQ(pack.exitCode, 0) << pack.err;

  // inspect shows exactly the entries given, each with the length of its file.
  const VpatchRun inspect = runVpatch({"inspect", "--json", "new.patch", "--dir", "game"}, cwd);
  ASSERT_EQ(inspect.exitCode, 0) << inspect.err;
  const json shown = parsed(inspect);
  EXPECT_EQ(shown["signature"], true);
  ASSERT_EQ(shown["entryCount"], members.size());
  ASSERT_EQ(shown["entries"].size(), members.size());
  size_t payload = 0;
  for (size_t j = 0; j < members.size(); ++j) {
    const json& e = shown["entries"][j];
    EXPECT_EQ(e["name"], utf8(members[j].name)) << j;
    EXPECT_EQ(e["payloadOffset"], payload) << j;
    EXPECT_EQ(e["dataLength"], members[j].data.size()) << j;
    EXPECT_EQ(e["valueA"], members[j].valueA) << j;
    EXPECT_EQ(e["valueB"], members[j].valueB) << j;
    payload += members[j].data.size();
  }
  EXPECT_EQ(shown["payloadLength"], payload);
  EXPECT_EQ(shown["install"]["installedCount"], members.size());

  const Bytes before = readFile(folder.path("game/Data.qpk"));
  const VpatchRun install = runVpatch({"install", "--dir", "game", "new.patch"}, cwd);
  ASSERT_EQ(install.exitCode, 0) << install.err;
  EXPECT_EQ(install.out, term("安装成功\n"));
  const Bytes after = readFile(folder.path("game/Data.qpk"));
  ASSERT_EQ(after.size(), before.size() + payload);

  // list: every record named in the patch points at bytes equal to its file, with the
  // member's values; every other record is as it was.
  const VpatchRun list = runVpatch({"list", "--json", "--dir", "game"}, cwd);
  ASSERT_EQ(list.exitCode, 0) << list.err;
  const json index = parsed(list);
  const std::vector<TestRecord> original = sampleRecords();
  ASSERT_EQ(index["records"].size(), original.size());
  std::set<size_t> seen;
  for (size_t k = 0; k < original.size(); ++k) {
    const json& r = index["records"][k];
    EXPECT_EQ(r["index"], k);
    EXPECT_EQ(r["name"], utf8(original[k].name));
    const auto m = std::find_if(members.begin(), members.end(),
                                [&](const Member& x) { return x.name == original[k].name; });
    if (m == members.end()) {
      EXPECT_EQ(r["dataOffset"], original[k].dataOffset) << k;
      EXPECT_EQ(r["valueA"], original[k].valueA) << k;
      continue;
    }
    seen.insert(k);
    const int64_t at = r["dataOffset"];
    EXPECT_GE(at, static_cast<int64_t>(before.size())) << k;
    EXPECT_EQ(slice(after, at, m->data.size()), m->data) << k;
    EXPECT_EQ(r["valueA"], m->valueA) << k;
    EXPECT_EQ(r["valueB"], m->valueB) << k;
  }
  EXPECT_EQ(seen.size(), members.size());
}

TEST(VpatchJourney, FilesPackedFromArgumentsInstallAndListBack) {
  CaseFolder folder;
  const std::vector<Member> members = journeyMembers();
  std::vector<std::string> args = {"pack", "new.patch"};
  for (const Member& m : members) {
    writeFile(folder.path(m.file), m.data);
    args.push_back(term(m.name) + "=" + m.file + ":" + std::to_string(m.valueA) + ":" +
                   std::to_string(m.valueB));
  }
  checkJourney(args, members, folder);
}

TEST(VpatchJourney, FilesPackedFromAListInstallAndListBack) {
  CaseFolder folder;
  std::vector<Member> members = journeyMembers();
  std::swap(members[0], members[2]);  // the order given is the order packed
  std::string list;
  for (const Member& m : members) {
    writeFile(folder.path(m.file), m.data);
    list += utf8(m.name) + "|" + m.file + "|" + std::to_string(m.valueA) + "|" +
            std::to_string(m.valueB) + "\n";
  }
  writeFile(folder.path("members.lst"), list);
  checkJourney({"pack", "new.patch", "--list", "members.lst"}, members, folder);
}

// A member file whose own name holds Chinese: natively the name is UTF-8 bytes, on Windows
// code page 936; through a list file it is UTF-8 on both.
TEST(VpatchJourney, MemberFilesWithChineseNames) {
  CaseFolder folder;
  const std::string local = term("村庄.bin");  // the file name as this platform spells it
  writeLocalFile(folder.dir().text() + kPathSeparator + local, toBytes("village"));
  const std::vector<Member> members = {{"data\\map\\村庄.map", local, toBytes("village"), 1, 2}};
  checkJourney({"pack", "new.patch", term("data\\map\\村庄.map") + "=" + local + ":1:2"}, members,
               folder);

  CaseFolder again;
  writeLocalFile(again.dir().text() + kPathSeparator + local, toBytes("village"));
  writeFile(again.path("one.lst"), utf8("data\\map\\村庄.map|村庄.bin|1|2\n"));
  checkJourney({"pack", "new.patch", "--list", "one.lst"}, members, again);
}

// One agreement case: manifest names and index names, the stated record count.
struct AgreementCase {
  const char* title;
  std::vector<Text> manifest;
  std::vector<Text> index;
  int installed;             // records rewritten, as the install rules give it
  int32_t statedCount = -1;  // -1: as many as there are records
};

std::string manifestOf(const std::vector<Text>& names) {
  std::string text;
  for (size_t j = 0; j < names.size(); ++j)
    text += names[j] + "|" + std::to_string(j * 2) + "|" + std::to_string(100 + j) + "|" +
            std::to_string(200 + j) + "\r\n";
  return text;
}

TEST(VpatchDryRun, AgreesWithWhatInstallThenDoes) {
  const AgreementCase cases[] = {
      {"every member once", {"X", "Y"}, {"Y", "Z", "X"}, 2},
      {"a name twice in the manifest", {"X", "X"}, {"X", "Y"}, 1},
      {"a name twice in the index: the scan stops at N", {"X", "Y"}, {"X", "X", "Y"}, 2},
      {"twice in both", {"X", "Y", "X"}, {"Y", "X", "X", "Y"}, 3},
      {"a missing member", {"X", "W"}, {"X", "Y"}, 1},
      {"no member present", {"Q"}, {"X", "Y"}, 0},
      {"names differing in case only", {"abc.dds"}, {"ABC.dds"}, 0},
      {"double-byte names", {"村庄.map", "亅"}, {"亅", "村庄.map", "村"}, 2},
      {"an empty name matches an empty record", {"", "X"}, {"X", ""}, 2},
      {"records stated beyond the file are never read", {"", "X"}, {"X"}, 1, 4},
      {"no records at all", {"X"}, {}, 0, 0},
      {"a negative record count", {"X"}, {"X"}, 0, -3},
      {"an empty manifest", {}, {"X", "Y"}, 0},
  };
  for (const AgreementCase& c : cases) {
    SCOPED_TRACE(c.title);
    CaseFolder folder;
    const std::string cwd = folder.dir().text();
    std::vector<TestRecord> records;
    for (size_t k = 0; k < c.index.size(); ++k)
      records.push_back({c.index[k], static_cast<int32_t>(10 * k), 1, 2});
    const int32_t stated =
        c.statedCount == -1 ? static_cast<int32_t>(records.size()) : c.statedCount;
    writeFile(folder.path("game/Data.qpk"), archiveBytes(stated, records, toBytes("OLD")));
    const Bytes payload = toBytes("0123456789abcdef");
    writeFile(folder.path("case.patch"),
              patchBytes(static_cast<int32_t>(c.manifest.size()), payload, manifestOf(c.manifest)));

    const VpatchRun dry = runVpatch({"inspect", "--json", "case.patch", "--dir", "game"}, cwd);
    const json plan = parsed(dry);
    const Bytes before = readFile(folder.path("game/Data.qpk"));
    const VpatchRun install = runVpatch({"install", "--dir", "game", "case.patch"}, cwd);
    const Bytes after = readFile(folder.path("game/Data.qpk"));

    EXPECT_EQ(dry.exitCode, install.exitCode) << install.out << install.err;
    const json& predicted = plan["install"];
    const auto expected = static_cast<int32_t>(c.manifest.size());
    ASSERT_EQ(predicted["installedCount"], c.installed);
    EXPECT_EQ(predicted["expectedCount"], expected);
    ASSERT_EQ(predicted["rewrites"].size(), static_cast<size_t>(c.installed));
    // What install said about the count, in its own words. A patch of which nothing
    // matches installs nothing and writes nothing.
    const bool nothing = c.installed == 0 && expected > 0;
    std::string said;
    InstallResult completed(nothing ? InstallStatus::NothingMatched : InstallStatus::Completed,
                            expected);
    completed.archiveOpened = true;
    completed.installedCount = c.installed;
    for (const OutcomeMessage& m : outcomeMessages(completed)) said += term(m.text) + "\n";
    EXPECT_EQ(install.out + install.err, said);
    EXPECT_EQ(install.exitCode, c.installed < expected ? 1 : 0);

    // The archive is exactly the old one with the predicted records rewritten, each from
    // an entry of its own name, and the payload appended.
    Bytes image = before;
    const auto length = static_cast<int32_t>(before.size());
    for (const json& r : predicted["rewrites"]) {
      const int k = r["record"];
      const int j = r["entry"];
      ASSERT_GE(k, 0);
      ASSERT_LT(static_cast<size_t>(k), records.size());
      ASSERT_GE(j, 0);
      ASSERT_LT(j, expected);
      EXPECT_EQ(c.manifest[static_cast<size_t>(j)], c.index[static_cast<size_t>(k)]);
      uint8_t* field = image.data() + kIndexOffset + kRecordSize * k + kNameSize;
      storeInt32(field, length + 2 * j);
      storeInt32(field + 4, 100 + j);
      storeInt32(field + 8, 200 + j);
    }
    if (c.installed > 0) image.insert(image.end(), payload.begin(), payload.end());
    EXPECT_EQ(after, image);
  }
}

// An archive so long that the payload would pass 4 GiB: both refuse, nothing changes.
// The file is sparse, so it costs no disk.
TEST(VpatchDryRun, AgreesWithInstallOnAnArchiveTooLarge) {
  CaseFolder folder;
  const std::string cwd = folder.dir().text();
  const std::string archive = folder.path("game/Data.qpk");
  writeFile(archive, archiveBytes({{"X", 0, 1, 2}}, Bytes()));
  const auto length = (std::uintmax_t{1} << 32) - 8;
  std::filesystem::resize_file(archive, length);
  writeFile(folder.path("big.patch"), patchBytes(1, toBytes("0123456789"), "X|0|5|6\r\n"));

  const VpatchRun dry = runVpatch({"inspect", "--json", "big.patch", "--dir", "game"}, cwd);
  EXPECT_EQ(dry.exitCode, 5) << dry.err;
  const json plan = parsed(dry);
  EXPECT_EQ(plan["install"]["outcome"], "archiveTooLarge");
  EXPECT_EQ(plan["install"]["installedCount"], 0);
  EXPECT_TRUE(plan["install"]["rewrites"].empty());
  EXPECT_NE(dry.err.find(term("Data.qpk过大，无法安装此补丁")), std::string::npos) << dry.err;

  const VpatchRun install = runVpatch({"install", "--dir", "game", "big.patch"}, cwd);
  EXPECT_EQ(install.exitCode, 5) << install.err;
  EXPECT_EQ(std::filesystem::file_size(archive), length);
  const TestRecord record = recordAt(readFilePrefix(archive, 1024), 0);
  EXPECT_EQ(record.dataOffset, 0);
  EXPECT_EQ(record.valueA, 1);
}

}  // namespace
}  // namespace vardelm::test
