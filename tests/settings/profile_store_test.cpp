// The platform's profile store on real files: the system's functions on Windows, our
// own INI code natively. The same expectations hold for both, so a file that one build
// writes is one the other reads.
#include <gtest/gtest.h>

#include "settings/settings_backend.h"
#include "tests/settings/ini_cases.h"
#include "tests/support/fixtures.h"

namespace vardelm {
namespace {

std::string fileText(const std::string& path) {
  const Bytes bytes = test::readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(ProfileStore, MissingFileReadsEmpty) {
  test::TempDir dir;
  EXPECT_EQ(platformProfileStore().read(dir.file("Config.ini"), kDirSection, kDirKey), "");
}

TEST(ProfileStore, FirstSaveCreatesTheFile) {
  test::TempDir dir;
  const Text file = dir.file("Config.ini");
  ProfileStore& store = platformProfileStore();
  ASSERT_TRUE(store.write(file, kDirSection, kDirKey, "D:\\游戏\\仙剑"));
  // [目录] CR LF 安装目录=D:\游戏\仙剑 CR LF, no byte order mark.
  EXPECT_EQ(fileText(file),
            "[\xC4\xBF\xC2\xBC]\r\n\xB0\xB2\xD7\xB0\xC4\xBF\xC2\xBC=D:\\\xD3\xCE\xCF\xB7\\"
            "\xCF\xC9\xBD\xA3\r\n");
  EXPECT_EQ(store.read(file, kDirSection, kDirKey), "D:\\游戏\\仙剑");
}

TEST(ProfileStore, SaveReplacesTheValueAndKeepsTheRest) {
  test::TempDir dir;
  const Text file = dir.file("Config.ini");
  test::writeFile(file,
                  std::string("; keep\r\n[Other]\r\nKey=Value\r\n[目录]\r\n安装目录=C:\\old\r\n"));
  ProfileStore& store = platformProfileStore();
  ASSERT_TRUE(store.write(file, kDirSection, kDirKey, "D:\\"));
  EXPECT_EQ(fileText(file), "; keep\r\n[Other]\r\nKey=Value\r\n[目录]\r\n安装目录=D:\\\r\n");
  EXPECT_EQ(store.read(file, kDirSection, kDirKey), "D:\\");
  EXPECT_EQ(store.read(file, "Other", "Key"), "Value");
}

TEST(ProfileStore, EmptyValueReadsEmpty) {
  test::TempDir dir;
  const Text file = dir.file("Config.ini");
  test::writeFile(file, std::string("[目录]\r\n安装目录=\r\n"));
  EXPECT_EQ(platformProfileStore().read(file, kDirSection, kDirKey), "");
}

TEST(ProfileStore, LongValueIsCut) {
  test::TempDir dir;
  const Text file = dir.file("Config.ini");
  const std::string value(kProfileBufferSize + 100, 'v');
  test::writeFile(file, "[目录]\r\n安装目录=" + value + "\r\n");
  EXPECT_EQ(platformProfileStore().read(file, kDirSection, kDirKey),
            value.substr(0, kProfileBufferSize - 1));
}

TEST(ProfileStore, SaveIntoAMissingFolderFails) {
  test::TempDir dir;
  const Text file = dir.file("missing") + kPathSeparator + "Config.ini";
  EXPECT_FALSE(platformProfileStore().write(file, kDirSection, kDirKey, "D:\\x"));
}

}  // namespace
}  // namespace vardelm
