// Under Wine: the system's own profile functions against the cases that our INI code
// follows, and the program's folder as GetModuleFileNameA reports it from a drive root
// and from a folder whose name ends in a double-byte character with second byte 0x5C.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "settings/ini_file.h"
#include "settings/settings_backend.h"
#include "tests/settings/ini_cases.h"
#include "tests/support/fixtures.h"
#include "tests/support/process.h"

namespace vardelm {
namespace {

std::string fileText(const std::string& path) {
  const Bytes bytes = test::readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

Text systemRead(const std::string& file, const Text& section, const Text& key) {
  std::string buffer(kProfileBufferSize, '\0');
  const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), nullptr, buffer.data(),
                                           kProfileBufferSize, file.c_str());
  return buffer.substr(0, n);
}

// Where our own INI code reads Config.ini (an ANSI code page other than 936), a file over
// the size bound is not one of ours: it reads as nothing, and a save leaves it alone.
TEST(ProfileStore, OwnIniCodeReadsNoFileOverTheSizeBound) {
  if (GetACP() == 936) GTEST_SKIP() << "under code page 936 the system's functions read it";
  test::TempDir dir;
  const std::string file = dir.file("Config.ini");
  std::string content = "[目录]\r\n安装目录=D:\\x\r\n";
  const std::string comment = ";" + std::string(1022, 'x') + "\r\n";
  while (static_cast<int64_t>(content.size()) <= kMaxProfileFileSize) content += comment;
  test::writeFile(file, content);
  EXPECT_EQ(platformProfileStore().read(file, kDirSection, kDirKey), "");
  EXPECT_FALSE(platformProfileStore().write(file, kDirSection, kDirKey, "D:\\y"));
  EXPECT_EQ(fileText(file), content);
  // Just under the bound it reads.
  content.resize(static_cast<size_t>(kMaxProfileFileSize) - 2);
  content += "\r\n";
  test::writeFile(file, content);
  EXPECT_EQ(platformProfileStore().read(file, kDirSection, kDirKey), "D:\\x");
}

// Each case has a file of its own: the system keeps profiles it has read in a cache.
TEST(SystemProfileFunctions, ReadAsOurIniCode) {
  test::TempDir dir;
  int n = 0;
  for (const IniReadCase& c : kIniReadCases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.file("read" + std::to_string(n++) + ".ini");
    test::writeFile(file, c.content);
    EXPECT_EQ(systemRead(file, c.section, c.key), c.expected);
  }
}

TEST(SystemProfileFunctions, WriteAsOurIniCode) {
  test::TempDir dir;
  int n = 0;
  for (const IniWriteCase& c : kIniWriteCases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.file("write" + std::to_string(n++) + ".ini");
    if (!c.before.empty()) test::writeFile(file, c.before);
    ASSERT_TRUE(WritePrivateProfileStringA(c.section.c_str(), c.key.c_str(), c.value.c_str(),
                                           file.c_str()));
    EXPECT_EQ(fileText(file), c.after);
    // And the system reads what our own code writes.
    const std::string ours = dir.file("ours" + std::to_string(n) + ".ini");
    test::writeFile(ours, *writeProfileValue(c.before, c.section, c.key, c.value));
    EXPECT_EQ(systemRead(ours, c.section, c.key), c.value.substr(c.value.find_first_not_of(' ')));
  }
}

TEST(SystemProfileFunctions, SameValueLeavesTheFileAlone) {
  test::TempDir dir;
  const std::string file = dir.file("same.ini");
  const std::string content = "; note\r\n\r\n[目录]\r\n安装目录 = D:\\\r\n\r\n";
  test::writeFile(file, content);
  ASSERT_TRUE(
      WritePrivateProfileStringA(kDirSection.c_str(), kDirKey.c_str(), "D:\\", file.c_str()));
  EXPECT_EQ(fileText(file), content);
}

// The checked-in files were written by this system; it still writes them so.
TEST(SystemProfileFunctions, StillWriteTheCheckedInFiles) {
  test::TempDir dir;
  const std::string data = dataFolder();
  int n = 0;
  for (const IniFixture& f : kIniFixtures) {
    SCOPED_TRACE(f.after);
    const std::string file = dir.file("fixture" + std::to_string(n++) + ".ini");
    if (f.before) test::writeFile(file, test::readFile(data + f.before));
    ASSERT_TRUE(WritePrivateProfileStringA(kDirSection.c_str(), kDirKey.c_str(), f.value.c_str(),
                                           file.c_str()));
    EXPECT_EQ(fileText(file), fileText(data + f.after));
    EXPECT_EQ(systemRead(data + f.after, kDirSection, kDirKey), f.value);
  }
}

std::string probe() { return programDirectory() + "\\settings_probe.exe"; }

// Runs a copy of the probe at exe; its report split into lines.
std::vector<std::string> runProbe(const std::string& exe, const std::string& report,
                                  const std::vector<std::string>& save = {}) {
  std::vector<std::string> args{report};
  args.insert(args.end(), save.begin(), save.end());
  EXPECT_EQ(test::runToEnd(exe, args, test::Millis(60000)), 0);
  std::vector<std::string> lines;
  std::string text = fileText(report) + "\n";
  for (size_t at; (at = text.find('\n')) != std::string::npos; text.erase(0, at + 1))
    lines.push_back(text.substr(0, at));
  return lines;
}

TEST(ProgramInItsFolder, DriveRootReadsAndWritesConfigIniThere) {
  const std::string exe = "C:\\vardelm_settings_probe.exe";
  const std::string config = "C:\\Config.ini";
  ASSERT_FALSE(GetFileAttributesA(config.c_str()) != INVALID_FILE_ATTRIBUTES)
      << "C:\\Config.ini exists already; not touching it";
  ASSERT_TRUE(CopyFileA(probe().c_str(), exe.c_str(), FALSE));
  test::TempDir dir;
  const std::string report = dir.file("report.txt");

  EXPECT_EQ(runProbe(exe, report, {"D:\\Games"}), (std::vector<std::string>{"C:", config, ""}));
  EXPECT_EQ(fileText(config), "[目录]\r\n安装目录=D:\\Games\r\n");
  EXPECT_EQ(runProbe(exe, report), (std::vector<std::string>{"C:", config, "D:\\Games"}));

  DeleteFileA(config.c_str());
  DeleteFileA(exe.c_str());
}

TEST(ProgramInItsFolder, SecondByte5CIsNoSeparator) {
  test::TempDir dir;
  // 乗 is 81 5C: in the folder's name and in the program's own name. (The name is
  // joined by hand: std::filesystem would not take these bytes as code page 936.)
  const std::string folder = dir.text() + "\\\x81\x5C";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  const std::string exe = folder + "\\\x81\x5C.exe";
  ASSERT_TRUE(CopyFileA(probe().c_str(), exe.c_str(), FALSE));
  const std::string config = folder + "\\Config.ini";
  test::writeFile(config, std::string("[目录]\r\n安装目录=D:\\游戏\r\n"));

  EXPECT_EQ(runProbe(exe, dir.file("report.txt")),
            (std::vector<std::string>{folder, config, "D:\\游戏"}));
}

}  // namespace
}  // namespace vardelm
