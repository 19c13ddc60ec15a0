// The program's folder and the path of Config.ini.
#include "settings/program_directory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "settings/settings_backend.h"

namespace vardelm {
namespace {

TEST(ProgramDirectory, FolderOfAProgramPath) {
  struct Case {
    const char* path;
    char separator;
    bool doubleByte;
    const char* folder;
  };
  const Case cases[] = {
      {"D:\\Games\\Client\\QuorvelPatcher.exe", '\\', true, "D:\\Games\\Client"},
      // In a drive root the folder is the drive alone.
      {"C:\\QuorvelPatcher.exe", '\\', true, "C:"},
      // 乗 is 81 5C: its second byte is no separator, in the file name or a folder name.
      {"C:\\Games\\\x81\x5C.exe", '\\', true, "C:\\Games"},
      {"C:\\\x81\x5C\\QuorvelPatcher.exe", '\\', true, "C:\\\x81\x5C"},
      {"C:\\\x81\x5C\x81\x5C", '\\', true, "C:"},
      {"QuorvelPatcher.exe", '\\', true, ""},
      // Natively the path is the file system's bytes (UTF-8), searched byte by byte:
      // in 中 (E4 B8 AD) followed by '/', pairing bytes would swallow the separator.
      {"/opt/\xE4\xB8\xAD/vpatch", '/', false, "/opt/\xE4\xB8\xAD"},
      {"/vpatch", '/', false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(folderOfPath(c.path, c.separator, c.doubleByte), c.folder);
  }
}

TEST(ProgramDirectory, IsTheFolderOfThisProgram) {
  const Text& folder = programDirectory();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), kPathSeparator);
  EXPECT_EQ(&programDirectory(), &folder);  // worked out once
  // This test program lies in that folder.
  const Text self = platformProgramPath();
  EXPECT_EQ(self.substr(0, folder.size() + 1), folder + kPathSeparator);
  EXPECT_EQ(self.find(kPathSeparator, folder.size() + 1), Text::npos);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(self)));
}

TEST(ProgramDirectory, ConfigFileLiesBesideTheProgram) {
  EXPECT_EQ(configFilePath(), programDirectory() + kPathSeparator + "Config.ini");
}

}  // namespace
}  // namespace vardelm
